#pragma once
// The renderer that draws the mesh its game object's MeshFilter names, with
// two optional meshes whose vertex streams are drawn along with it (extra
// per-vertex data, and the realtime-GI stream). It keeps a pointer to each of
// the three meshes and sits in each mesh's user list, so a mesh can tell it of
// changed bounds or data and of its destruction.

#include <cstdint>

#include "objects/types/LinkedList.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

class Mesh;

class MeshRenderer : public Renderer
{
    VISTREL_CLASS(MeshRenderer, Renderer)
    VISTREL_DECLARE_TRANSFER
public:
    explicit MeshRenderer(MemLabelId label);

    static void InitializeClass();
    static void CleanupClass();

    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    void OnAddedToScene() override;
    void OnRemovedFromScene() override;
    // No node without a mesh. The node holds references to the three meshes'
    // data (see MeshRenderNodeData); its release callback drops them.
    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;
    void ResetLocalBoundsOverride() override;
    // The drawn mesh when the renderer is statically batched, else 0.
    virtual int32_t GetStaticBatchMeshInstanceID() const;

    // Set by the MeshFilter; never stored with the renderer.
    void SetMeshInstanceID(int32_t instanceID);
    int32_t GetMeshInstanceID() const { return m_MeshIDs[kDrawnMeshSlot]; }
    Object* GetAdditionalVertexStreams() const;
    void SetAdditionalVertexStreams(Mesh* mesh);
    Object* GetEnlightenVertexStream() const;
    void SetEnlightenVertexStream(Mesh* mesh);
    Mesh* GetCachedMesh(MeshRenderNodeSlot slot = kDrawnMeshSlot) const { return m_CachedMeshes[slot]; }

    // Resolves the three ids again, moves the user nodes, then recomputes the
    // local bounds unless they are overridden.
    void RefreshCachedMeshes();
    // Recomputes the local bounds (unless overridden) after the static-batch
    // range was set by hand.
    void UpdateLocalBoundsFromMesh();

    // Mesh renderers added to the scene.
    static uint32_t GetSceneCount();

private:
    AABB ComputeLocalBoundsFromMesh() const;
    void OnMeshDeleted();
    static void RegisterUpdateType();

    Mesh* m_CachedMeshes[kMeshRenderNodeSlotCount] = {};
    ListNode m_MeshUserNodes[kMeshRenderNodeSlotCount];
    // Drawn mesh, m_AdditionalVertexStreams, m_EnlightenVertexStream.
    int32_t m_MeshIDs[kMeshRenderNodeSlotCount] = {};
};
