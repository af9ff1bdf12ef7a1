#pragma once
// Shaders loaded from stored bytes the way the loader does it (read, after-read
// hook, awake), with a shared error runtime shader for the test's duration.

#include "core/threads/Thread.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/SubShaderSelection.h"
#include "graphics/shaders/tests/ParsedShaderForms.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"
#include "graphics/shaders/tests/ShaderObjectsTest.h"
#include "graphics/shaders/tests/StoredShader.h"

class LoadedShaderTest : public ShaderObjectsTest
{
protected:
    void SetUp() override
    {
        ShaderObjectsTest::SetUp();
        SetCurrentThreadAsMainThread();
        m_SavedDeferred = GetGraphicsCaps().hasDeferredRendering;
        GetGraphicsCaps().hasDeferredRendering = true;
        m_ErrorRuntime = CreateErrorRuntimeShader();
        Shader::SetErrorRuntimeShader(m_ErrorRuntime);
        // The stored passes here have no programs, which the device's support
        // check would drop; these tests are about what the shader keeps.
        RuntimeShaderSources sources = GetRuntimeShaderSources();
        sources.isPassSupported = [](const ShaderPass&, const Shader*) { return true; };
        SetRuntimeShaderSources(sources);
    }
    void TearDown() override
    {
        ResetRuntimeShaderSources();
        ShaderObjectsTest::TearDown();
        Shader::ReleaseBuiltinShaders();
        GetGraphicsCaps().hasDeferredRendering = m_SavedDeferred;
    }
    static dynamic_array<uint8_t> BytesOf(const SerializedShader& parsed)
    {
        StoredShader stored;
        stored.parsedForm = parsed;
        TypeTree tree;
        return StoreLayout(stored, "Shader", tree);
    }
    // Read, after-read hook and awake on this thread.
    Shader& Load(const SerializedShader& parsed, int32_t instanceID = 0)
    {
        Shader& shader = ReadShader(BytesOf(parsed), instanceID);
        shader.AfterSerializedRead();
        shader.AwakeFromLoad(0);
        return shader;
    }
    static SerializedShader Named(const char* name, std::vector<SerializedSubShader> subShaders)
    {
        SerializedShader parsed;
        parsed.m_Name = name;
        for (SerializedSubShader& subShader : subShaders)
            parsed.m_SubShaders.push_back(std::move(subShader));
        return parsed;
    }

    RuntimeShader* m_ErrorRuntime = nullptr;

private:
    bool m_SavedDeferred = false;
};
