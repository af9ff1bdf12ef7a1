#include "rendering/context/immediate/ImmediateMeshDraw.h"

#include "core/math/DrawTransformType.h"
#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/Mesh.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/context/immediate/ImmediateSetPass.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// The matrix form's scale kind and the position/rotation form's transform
// type: only a mirroring matrix flips the winding, whatever the object drawn
// before left.
constexpr uint32_t kMatrixScaleKind = 1;
constexpr uint32_t kPositionRotationTransformType = 0;

void DrawMeshNowAt(Mesh& mesh, int32_t subMeshIndex, const Matrix4x4f& matrix, uint32_t transformType)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || !CheckLastSetPass("DrawMeshNow"))
        return;
    CameraManager* cameras = GetCameraManagerPtr();
    Camera* camera = cameras != nullptr ? cameras->GetCurrentCamera() : nullptr;
    if (camera == nullptr)
        return DrawMeshImmediate(uint32_t(GetLastSetPass().channelMask), mesh, subMeshIndex, matrix, transformType);
    // Setting a view is costly (inverse, view-projection): only done when a camera looks.
    const Matrix4x4f savedView = *device->GetViewMatrix();
    device->SetViewMatrix(camera->GetWorldToCameraMatrix());
    DrawMeshImmediate(uint32_t(GetLastSetPass().channelMask), mesh, subMeshIndex, matrix, transformType);
    device->SetViewMatrix(savedView);
}
}

void DrawMeshImmediate(uint32_t channelMask, Mesh& mesh, int32_t subMeshIndex, const Matrix4x4f& matrix, uint32_t transformType)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    const Matrix4x4f savedWorld = *device->GetWorldMatrix();
    BuiltinShaderParamValues& builtins = device->GetTransformState().builtins;
    const float savedSign = builtins.vectors[kPerDrawWorldTransformParams].w;
    device->SetWorldMatrixAndType(matrix, transformType, nullptr);
    // Shaders turn their bitangents by this sign: the mesh's own, not what was drawn before.
    SetWorldTransformSign(builtins, (transformType & kDrawTransformMirrored) != 0);
    channelMask = SetLastPassAgainForTransformSign(channelMask);
    if (mesh.IsDirty())
        mesh.CreateMeshGpuBuffers();
    MeshRenderNodeData data;
    FillMeshRenderNodeData(data, mesh, nullptr, nullptr);
    const int32_t subMeshCount = int32_t(mesh.GetSubMeshCount());
    if (subMeshIndex == -1)
    {
        for (int32_t subMesh = 0; subMesh < subMeshCount; ++subMesh)
            DrawMeshSubMesh(*device, data, channelMask, subMesh, 0);
    }
    else
        DrawMeshSubMesh(*device, data, channelMask, subMeshIndex, 0);
    ReleaseMeshRenderNodeData(data);
    device->SetWorldMatrix(savedWorld);
    builtins.vectors[kPerDrawWorldTransformParams].w = savedSign;
    // The flip found cannot be read back; draws that set only a matrix expect none.
    device->SetFrontFaceFlip(false);
}

void DrawMeshNow(Mesh& mesh, int32_t subMeshIndex, const Matrix4x4f& matrix)
{
    DrawMeshNowAt(mesh, subMeshIndex, matrix, kMatrixScaleKind | MirroredBitOf(matrix));
}

void DrawMeshNow(Mesh& mesh, int32_t subMeshIndex, const Vector3f& position, const Quaternionf& rotation)
{
    Matrix4x4f matrix;
    matrix.SetTR(position, rotation);
    DrawMeshNowAt(mesh, subMeshIndex, matrix, kPositionRotationTransformType);
}
