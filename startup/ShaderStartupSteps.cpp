#include "startup/ShaderStartupSteps.h"

#include <cstdint>

#include "assets/resources/DefaultResourceRegistration.h"
#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/BuiltinTimeValues.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GrabPass.h"
#include "graphics/shaders/ProgramSelectionScratch.h"
#include "graphics/shaders/Shader.h"

void CreateShaderState()
{
    CreateProgramSelectionScratch();
    Shader::SetGlobalMaximumLOD(INT32_MAX);
    DestroyGlobalShaderState();
    CreateGlobalShaderState();
}

void LoadBuiltinGraphicsResources()
{
    LoadBuiltinResources();
    // Shader objects cannot build their runtime form yet, so there is no error shader to fall back on.
    LogMessageOnce("The builtin error shader is not loaded: shaders have no runtime form yet.", kLogMessage, 0);
}

void UnloadGraphicsResources()
{
    LogMessageOnce("No builtin shader handles to release: shaders have no runtime form yet.", kLogMessage, 0);
    UnloadBuiltinResources();
    DestroyGlobalShaderState();
    DestroyProgramSelectionScratch();
    // The pool that held the grab textures is gone by now.
    GrabPass::ForgetTextures();
}

void SetFrameTimeShaderValues()
{
    SetTimeShaderValues(-1.0f);
}
