#pragma once
// A mesh drawn for one frame by a script draw call: its own matrix, bounds,
// material, layer and shadow settings, listed for the global frame list or one
// camera's. Blocks come from a pool and go back when the list is cleared; a
// destroyed mesh leaves the renderer drawing nothing.

#include <cstdint>

#include "graphics/meshes/Mesh.h"
#include "objects/types/LinkedList.h"
#include "rendering/camera/SceneRenderer.h"
#include "rendering/renderers/BaseRenderer.h"

class MeshIntermediateRenderer final : public BaseRenderer, public IntermediateRenderer, public MeshListener
{
public:
    // Listed for the camera with that instance id (0: every camera); null when no list takes it.
    static MeshIntermediateRenderer* Create(const Matrix4x4f& matrix, Mesh* mesh, int32_t materialID, int32_t layer, uint32_t castShadows,
                                            bool receiveShadows, int32_t subMesh, int32_t cameraID);
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
    // The pool's pages; call when no renderer is left.
    static void ReleasePool();

    MeshIntermediateRenderer();
    ~MeshIntermediateRenderer() override;

    void SetMesh(const Matrix4x4f& matrix, Mesh* mesh, int32_t materialID, int32_t layer, uint32_t castShadows, bool receiveShadows,
                 int32_t subMesh);
    Mesh* GetMesh() const { return m_Mesh; }
    int32_t GetSubMesh() const { return m_RenderData.staticBatchFirstSubMesh; }

    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;
    int32_t GetLayer() const override { return m_Layer; }
    int32_t GetMaterialCount() const override { return 1; }
    int32_t GetMaterialID(int32_t) const override { return m_MaterialID; }

    void OnMeshDeleted(Mesh& mesh) override;
    void OnMeshBoundsChanged(Mesh&) override {}

private:
    // The older draw calls' set-up of matrix, material, layer, shadows and bounds.
    void Initialize(const Matrix4x4f& matrix, const AABB& localBounds, int32_t materialID, int32_t layer, uint32_t castShadows,
                    bool receiveShadows);

    int32_t m_MaterialID = 0;
    int32_t m_Layer = 0;
    ListNode m_MeshListenerNode;
    Mesh* m_Mesh = nullptr;
    int32_t m_ProbeAnchor = 0;
    int32_t m_LightProbeVolume = 0;
};
