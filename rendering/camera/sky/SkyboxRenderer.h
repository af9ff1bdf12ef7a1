#pragma once

#include <cstdint>

class Camera;
class GfxDevice;
class Material;
class Object;
class Shader;
struct ColorRGBA;
struct Vector4f;

// What the sky draw needs of parts that land elsewhere. Empty slots are said once:
// no sun reader means no sun, no probe renderer means no probe is rendering.
struct SkyboxHooks
{
    // The direction toward the sun light (world) and its final colour.
    bool (*readSun)(Object& sun, Vector4f& direction, ColorRGBA& color) = nullptr;
    // How deep the reflection-probe renderer is nested in probe renders (0: none).
    int32_t (*reflectionProbeRenderDepth)() = nullptr;
};
SkyboxHooks& GetSkyboxHooks();

// The camera's sky: its enabled Skybox component's material, else the scene's; null when neither resolves.
Material* GetCameraSkyboxMaterial(const Camera& camera);

// A shader whose active subshader has exactly six passes, one per cube face.
bool IsSixSidedSkyShader(const Shader& shader);

// Draws `material` as the camera's sky; the device matrices are restored after.
void RenderSkybox(Material* material, Camera& camera);
// The sun values the sky shader reads, written into the device's built-ins.
void SetupSkyboxSun(Camera& camera, GfxDevice& device);
void DrawSkyboxFace(Material& material, int32_t face);
void DrawSkyboxMesh(Material& material);
