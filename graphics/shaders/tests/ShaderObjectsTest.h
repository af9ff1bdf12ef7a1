#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "graphics/shaders/Shader.h"
#include "graphics/shaders/tests/ShaderTagsFixture.h"
#include "objects/types/Object.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

// A fixture with a fresh tag registry per test and engine objects that are
// destroyed when the test ends.
class ShaderObjectsTest : public ShaderTagsFixture
{
protected:
    void TearDown() override
    {
        for (Object* object : m_Objects)
            Object::DestroyAndUnregister(object);
        ShaderTagsFixture::TearDown();
    }
    template<class T>
    T& New(MemLabelId label = MemLabelId::BaseObject)
    {
        auto* object = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, label, kCreateObjectDefault));
        m_Objects.push_back(object);
        return *object;
    }
    // A new shader read from stored bytes by the streamed read.
    Shader& ReadShader(const dynamic_array<uint8_t>& bytes)
    {
        Shader& shader = New<Shader>(MemLabelId::Shader);
        EXPECT_TRUE(ReadObject(bytes, shader));
        return shader;
    }

private:
    std::vector<Object*> m_Objects;
};
