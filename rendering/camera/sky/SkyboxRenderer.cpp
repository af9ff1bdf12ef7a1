#include "rendering/camera/sky/SkyboxRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/SavedDeviceMatrices.h"
#include "graphics/meshes/DrawBuffers.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/VertexDefaultStreams.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "objects/gameobjects/GameObject.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/camera/lighting/LightPassSetup.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/camera/sky/Skybox.h"
#include "rendering/camera/sky/SkyboxMeshes.h"

namespace
{
ProfilerMarker s_SkyboxMarker(kProfilerCategoryRender, "Camera.RenderSkybox");

constexpr int32_t kSixSidedPassCount = 6;
constexpr int32_t kVectorWorldSpaceLightPos0 = 34;
// None of the devices reports a projection epsilon: the sky's projection is exactly infinite.
constexpr float kDeviceProjectionEpsilon = 0.0f;
// The sky's world matrix is a uniform, positive scale: it never flips the
// winding, whatever the object drawn before left.
constexpr uint32_t kSkyTransformType = 1;

// The passes the sky mesh draws: normal (0), 1 and 4.
bool IsSkyMeshPassKind(int32_t kind)
{
    return kind == 0 || kind == 1 || kind == 4;
}

const SubShader* ActiveSubShader(const Shader& shader)
{
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    if (runtime == nullptr)
        return nullptr;
    const int32_t index = shader.GetActiveSubShaderIndex();
    return index >= 0 && size_t(index) < runtime->subShaders.size() ? runtime->subShaders[size_t(index)] : nullptr;
}

// A pass the material turned off by its light mode is not drawn.
bool IsPassDrawable(const Material& material, const ShaderPass& pass)
{
    return material.GetShaderPassEnabled(pass.tags.ValueOf(kShaderTagLightMode));
}

// Vertices [first, first + count) of a sky buffer as triangles, for a pass reading `channels`.
void DrawSkyGeometry(GfxBuffer* buffer, const MeshVertexFormat& format, uint32_t first, uint32_t count, uint32_t channels)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    if (buffer == nullptr)
    {
        LogMessageOnce("The sky is not drawn: the device made no buffer for its geometry.", kLogError, 0);
        return;
    }
    DrawBuffers buffers;
    buffers.vertexBuffers[0] = buffer;
    buffers.vertexStreamCount = 1;
    AddDefaultChannelStream(*device, buffers, channels, format.GetAvailableChannels());
    VertexStreamSource streams[kMaxDrawVertexStreams];
    uint32_t strides[kMaxDrawVertexStreams] = {};
    for (uint32_t i = 0; i < buffers.vertexStreamCount; ++i)
    {
        streams[i].buffer = buffers.vertexBuffers[i];
        strides[i] = buffers.vertexBuffers[i] != nullptr ? buffers.vertexBuffers[i]->GetDesc().stride : 0;
    }
    DrawBuffersRange range;
    range.topology = kPrimitiveTriangles;
    range.firstVertex = first;
    range.vertexCount = count;
    device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, strides, int32_t(buffers.vertexStreamCount), &range, 1,
                        format.GetVertexDeclaration(*device, channels));
}

// The camera's projection made infinite with a near plane of near'.
Matrix4x4f SkyProjection(Camera& camera, float nearPlane)
{
    Matrix4x4f projection;
    if (camera.GetOrthographic())
        projection.SetIdentity();
    else
        projection = camera.GetProjectionMatrix();
    const float epsilon = kDeviceProjectionEpsilon * 0.000001f;
    // An oblique near plane (a reflection camera's) tilts the depth row alone; kept,
    // it would push the far sky past the depth range on one side of the view.
    projection.Get(2, 0) = 0.0f;
    projection.Get(2, 1) = 0.0f;
    projection.Get(2, 2) = epsilon - 1.0f;
    projection.Get(3, 2) = -1.0f;
    projection.Get(2, 3) = nearPlane * (epsilon - 2.0f);
    return projection;
}

// The far plane is not clamped, and ten times one near the float limit is
// infinite, or overflows in the products of the sky's matrices (NaN). The scale
// stops where a cube corner through the projection's rows stays finite; a fixed
// lower stop would bring the sky inside its own near plane under a camera whose
// near plane lies that far.
float LargestSkyScale(const Matrix4x4f& projection)
{
    float largestRow = 1.0f;
    for (int row = 0; row < 4; ++row)
        largestRow = std::max(largestRow, std::fabs(projection.Get(row, 0)) + std::fabs(projection.Get(row, 1)) + std::fabs(projection.Get(row, 2)));
    // Three corner coordinates of one through the rotation of the view, and room for the translation.
    return std::numeric_limits<float>::max() / (4.0f * largestRow);
}

void FillSkyboxSlots(void*)
{
    CameraRenderHooks& hooks = GetCameraRenderHooks();
    hooks.skyboxMaterial = &GetCameraSkyboxMaterial;
    hooks.drawSkybox = [](Material& material, Camera& camera) { RenderSkybox(&material, camera); };
}

void EmptySkyboxSlots(void*)
{
    CameraRenderHooks& hooks = GetCameraRenderHooks();
    hooks.skyboxMaterial = nullptr;
    hooks.drawSkybox = nullptr;
}

AutoInitializeAndCleanup g_SkyboxSlots(&FillSkyboxSlots, &EmptySkyboxSlots, 1);
}

SkyboxHooks& GetSkyboxHooks()
{
    static SkyboxHooks hooks;
    return hooks;
}

Material* GetCameraSkyboxMaterial(const Camera& camera)
{
    if (const GameObject* gameObject = camera.GetGameObjectPtr())
    {
        const Skybox* skybox = gameObject->QueryComponent<Skybox>();
        if (skybox != nullptr && skybox->GetEnabled())
        {
            if (Material* material = skybox->GetMaterial())
                return material;
        }
    }
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetSkyboxMaterial() : nullptr;
}

bool IsSixSidedSkyShader(const Shader& shader)
{
    // The parsed shader keeps no procedural-sky flag: the pass count decides.
    return shader.GetActiveSubShaderPassCount() == kSixSidedPassCount;
}

void RenderSkybox(Material* material, Camera& camera)
{
    GfxDevice* device = GetGfxDevice();
    if (material == nullptr || device == nullptr)
        return;
    CameraRenderMarkerScope marker(s_SkyboxMarker);
    SavedDeviceMatrices saved(*device);
    Shader* shader = material->GetShader();
    const bool sixSided = shader != nullptr && IsSixSidedSkyShader(*shader);

    // No XR display is ever active here, so the sky always takes the mono projection.
    const Matrix4x4f projection = SkyProjection(camera, camera.GetNear() * 0.01f);
    const float scale = std::min(camera.GetFar() * 10.0f, LargestSkyScale(projection));
    Matrix4x4f world;
    world.SetScale(Vector3f(scale, scale, scale));
    const Vector3f position = camera.GetPosition();
    world.Get(0, 3) = position.x;
    world.Get(1, 3) = position.y;
    world.Get(2, 3) = position.z;
    device->SetProjectionMatrix(projection);
    device->SetWorldMatrixAndType(world, kSkyTransformType, nullptr);

    SetupSkyboxSun(camera, *device);
    if (sixSided)
    {
        for (int32_t face = 0; face < kSixSidedPassCount; ++face)
            DrawSkyboxFace(*material, face);
    }
    else
        DrawSkyboxMesh(*material);
}

void SetupSkyboxSun(Camera& camera, GfxDevice& device)
{
    const SkyboxHooks& hooks = GetSkyboxHooks();
    Vector4f direction(0, 0, -1, 0);
    ColorRGBA color(0, 0, 0, 0);
    const RenderSettings* settings = GetRenderSettings();
    Object* sun = settings != nullptr ? settings->GetSun(camera.GetSceneCullingMask()) : nullptr;
    if (sun != nullptr && hooks.readSun == nullptr)
        LogMessageOnce("The sky has no sun: lights cannot be read yet.", kLogMessage, 0);
    if (sun != nullptr && hooks.readSun != nullptr && !hooks.readSun(*sun, direction, color))
        color = ColorRGBA(0, 0, 0, 0);
    if (hooks.reflectionProbeRenderDepth == nullptr)
        LogMessageOnce("The sky cannot tell whether a reflection probe is rendering: no probe renderer; taken as none.", kLogMessage, 0);
    else if (hooks.reflectionProbeRenderDepth() != 0)
        color = ColorRGBA(0, 0, 0, 0);

    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    WriteBuiltinVector(builtins, kVectorWorldSpaceLightPos0, direction);
    WriteBuiltinVector(builtins, kPerDrawLightColor0, Vector4f(color.r, color.g, color.b, color.a));
    // The sky takes no vertex lights and no probe lighting from the last object drawn.
    const Vector4f noSH[kSHVectorCount] = {};
    if (GlobalShaderState* state = GetGlobalShaderState())
    {
        SetupVertexLights(device, 0, nullptr, *state, false);
        SetSHVectors(builtins, state->GetKeywords(), noSH, false);
    }
}

void DrawSkyboxFace(Material& material, int32_t face)
{
    Shader* shader = material.GetShader();
    const SubShader* subShader = shader != nullptr ? ActiveSubShader(*shader) : nullptr;
    GlobalShaderState* state = GetGlobalShaderState();
    if (subShader == nullptr || state == nullptr || size_t(face) >= subShader->passes.size())
        return;
    const ShaderPass* pass = subShader->passes[size_t(face)].pass;
    if (pass == nullptr || !IsPassDrawable(material, *pass))
        return;
    const int32_t channels = material.SetPassOfShader(shader, face, *state, shader->GetActiveSubShaderIndex());
    if (channels < 0)
        return;
    DrawSkyGeometry(GetSkyboxCubeVertexBuffer(), GetSkyboxCubeVertexFormat(), uint32_t(face) * 6, 6, uint32_t(channels));
}

void DrawSkyboxMesh(Material& material)
{
    Shader* shader = material.GetShader();
    const SubShader* subShader = shader != nullptr ? ActiveSubShader(*shader) : nullptr;
    GlobalShaderState* state = GetGlobalShaderState();
    if (subShader == nullptr || state == nullptr)
        return;
    for (size_t index = 0; index < subShader->passes.size(); ++index)
    {
        const ShaderPass* pass = subShader->passes[index].pass;
        if (pass == nullptr || !IsSkyMeshPassKind(pass->kind) || !IsPassDrawable(material, *pass))
            continue;
        const int32_t channels = material.SetPassOfShader(shader, int32_t(index), *state, shader->GetActiveSubShaderIndex());
        if (channels < 0)
            continue;
        GfxBuffer* sphere = GetSkyboxSphereVertexBuffer();
        DrawSkyGeometry(sphere, GetSkyboxSphereVertexFormat(), 0, uint32_t(GetSkyboxSphereVertexCount()), uint32_t(channels));
    }
}
