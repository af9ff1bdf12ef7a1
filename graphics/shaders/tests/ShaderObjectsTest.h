#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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
    // An `instanceID` of 0 takes a new run-time id.
    template<class T>
    T& New(MemLabelId label = MemLabelId::BaseObject, int32_t instanceID = 0)
    {
        auto* object = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), instanceID, label, kCreateObjectDefault));
        m_Objects.push_back(object);
        return *object;
    }
    // A new shader read from stored bytes by the streamed read.
    Shader& ReadShader(const dynamic_array<uint8_t>& bytes, int32_t instanceID = 0)
    {
        Shader& shader = New<Shader>(MemLabelId::Shader, instanceID);
        EXPECT_TRUE(ReadObject(bytes, shader));
        return shader;
    }
    // Destroys one of the test's objects before the test ends.
    void Destroy(Object& object)
    {
        m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), &object));
        Object::DestroyAndUnregister(&object);
    }

private:
    std::vector<Object*> m_Objects;
};
