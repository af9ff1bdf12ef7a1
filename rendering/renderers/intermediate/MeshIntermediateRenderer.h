#pragma once
// A mesh drawn for one frame by a script draw call, listed for the frame's
// global list or one camera's. Blocks come from a pool and go back when the
// list is cleared; a destroyed mesh leaves the renderer drawing nothing.

#include <cstdint>

#include "graphics/meshes/Mesh.h"
#include "objects/types/LinkedList.h"
#include "rendering/renderers/intermediate/IntermediateRendererBase.h"

class MeshIntermediateRenderer final : public IntermediateRendererBase, public MeshListener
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
    // Zero world bounds in the parameters take the mesh's bounds under the matrix.
    void SetMesh(const RenderParams& params, Mesh& mesh, int32_t subMesh, const Matrix4x4f& matrix, const Matrix4x4f* previousMatrix);
    // The light-probe usage (3 bits), the proxy volume with usage 2, and an
    // anchor, which makes the reflection-probe usage 3.
    void SetProbeSettings(int32_t lightProbeUsage, int32_t proxyVolumeID, int32_t probeAnchorID);
    Mesh* GetMesh() const { return m_Mesh; }
    int32_t GetSubMesh() const { return m_RenderData.staticBatchFirstSubMesh; }
    int32_t GetProbeAnchor() const { return m_ProbeAnchor; }
    int32_t GetLightProbeVolume() const { return m_LightProbeVolume; }

    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;

    void OnMeshDeleted(Mesh& mesh) override;
    void OnMeshBoundsChanged(Mesh&) override {}

private:
    ListNode m_MeshListenerNode;
    Mesh* m_Mesh = nullptr;
    int32_t m_ProbeAnchor = 0;

    void LinkMesh(Mesh* mesh);
};
