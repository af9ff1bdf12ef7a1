#pragma once
// Loaded shaders whose pass "A" the device stops supporting once a test says so,
// the way a pass that fails to draw is found unsupported.

#include "graphics/shaders/tests/LoadedShaderTest.h"

class PassRejectingShaderTest : public LoadedShaderTest
{
public:
    static inline bool s_RejectPassA = false;

protected:
    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        s_RejectPassA = false;
        RuntimeShaderSources sources = GetRuntimeShaderSources();
        sources.isPassSupported = [](const ShaderPass& pass, const Shader*) { return !(s_RejectPassA && pass.name == "A"); };
        SetRuntimeShaderSources(sources);
    }
    Shader& LoadOnePassShader() { return Load(Named("Test/Reset", {SubShaderOf({NormalPass("A", {{"LightMode", "ForwardBase"}})})})); }
};
