#include "startup/ShaderStartupSteps.h"

#include <cstdint>

#include "assets/resources/DefaultResourceRegistration.h"
#include "graphics/shaders/BuiltinTimeValues.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GrabPass.h"
#include "graphics/shaders/ProgramFreeingWait.h"
#include "graphics/shaders/ProgramSelectionScratch.h"
#include "graphics/shaders/Shader.h"
#include "rendering/camera/sky/SkyboxMeshes.h"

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
    // Shaders loaded from now on fall back to the error shader's runtime shader.
    Shader::GetErrorShader();
}

void UnloadGraphicsResources()
{
    // Recorded work may still name the error shader's programs and those retired
    // since the last frame step; all go now, on the device that made them.
    FinishWorkThatMayNamePrograms();
    FreeRetiredPrograms();
    Shader::ReleaseBuiltinShaders();
    UnloadBuiltinResources();
    ReleaseSkyboxMeshes();
    DestroyGlobalShaderState();
    DestroyProgramSelectionScratch();
    // The pool that held the grab textures is gone by now.
    GrabPass::ForgetTextures();
}

void SetFrameTimeShaderValues()
{
    SetTimeShaderValues(-1.0f);
}
