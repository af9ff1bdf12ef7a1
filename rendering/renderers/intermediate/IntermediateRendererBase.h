#pragma once
// What every one-frame renderer of a script draw call shares: its material,
// layer, shadow settings and bounds, the scene-node face culling reads, and
// joining the frame's list or one camera's.

#include <cstdint>

#include "rendering/camera/SceneRenderer.h"
#include "rendering/renderers/BaseRenderer.h"

struct AABB;
class Mesh;
struct RenderParams;
class ShaderPropertySheet;

bool IsFiniteBounds(const AABB& box);

class IntermediateRendererBase : public BaseRenderer, public IntermediateRenderer, public SceneRendererOutsideScenes
{
public:
    IntermediateRendererBase();
    ~IntermediateRendererBase() override;

    // The older draw calls' set-up: a layer of 32 or more becomes 0; non-finite
    // bounds are reset to zero with a warning.
    void Initialize(const Matrix4x4f& matrix, const AABB& localBounds, int32_t materialID, int32_t layer, uint32_t castShadows,
                    bool receiveShadows);
    // The newer draw calls' set-up. Motion-vector mode 1 without a previous
    // matrix becomes 3; the previous matrix is the identity without one.
    // Non-finite local bounds reset both bounds to zero with a warning.
    void InitializeFromParams(const RenderParams& params, const Matrix4x4f& matrix, const Matrix4x4f* previousMatrix, const AABB& localBounds,
                              const AABB& worldBounds);
    // The sheet is hashed and copied unless the renderer holds one with that hash; null keeps none.
    void SetPropertyBlock(ShaderPropertySheet* properties);
    // Lists the renderer for the camera with that instance id (0: every camera of
    // the frame). A list that refuses it destroys it: false, and the renderer is gone.
    bool AddToFrame(int32_t cameraID);

    int32_t GetLayer() const override { return m_Layer; }
    int32_t GetMaterialCount() const override { return 1; }
    int32_t GetMaterialID(int32_t) const override { return m_MaterialID; }

protected:
    // The node fill every kind starts with: common fields, its property sheet, its one material.
    void FillIntermediateNode(RenderNode& node, const RenderNodeRequest& request);
    // Gives the node back the renderer's probe usages of `usageMask` and fills its
    // probe data. The frame's proxy volumes are the render loops': a volume is not found here.
    void FillIntermediateNodeProbes(RenderNode& node, const RenderNodeRequest& request, uint32_t usageMask) const;
    // The node of a kind drawn by `draw` from a copy of its draw record.
    int32_t FillDrawRecordNode(RenderNode& node, const RenderNodeRequest& request, const void* record, uint32_t recordSize, RenderNodeCallback draw);

    int32_t m_MaterialID = 0;
    int32_t m_Layer = 0;
    // Kept for the render loops, which know the frame's volumes.
    int32_t m_LightProbeVolume = 0;

    // Light-probe usage (3 bits) and, with usage 2, the volume.
    void SetLightProbeUsage(int32_t usage, int32_t proxyVolumeID);
    // The sub-mesh a mesh kind draws, kept in the render data's 16-bit field: one
    // past the mesh's sub-meshes, or past what the field holds, draws sub-mesh 0
    // rather than a low sub-mesh the index would wrap to.
    void SetDrawnSubMesh(const Mesh* mesh, int32_t subMesh);
};
