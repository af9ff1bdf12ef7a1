#pragma once
// The component naming its game object's mesh. It owns no geometry: it keeps
// one mesh reference and points the game object's MeshRenderer at it,
// announcing every change, load and removal with "OnMeshFilterChanged".

#include <cstdint>

#include "objects/gameobjects/Component.h"

class Mesh;
class MeshRenderer;

class MeshFilter : public Zeroza::Component
{
    VISTREL_CLASS(MeshFilter, Zeroza::Component)
    VISTREL_DECLARE_TRANSFER
public:
    explicit MeshFilter(MemLabelId label) : Zeroza::Component(label) {}

    static void InitializeClass();

    void AwakeFromLoad(int32_t mode) override;
    void BeforeRemove() override;

    int32_t GetSharedMeshID() const { return m_Mesh; }
    // Stores the id, pushes it to the renderer even when unchanged, and announces it.
    void SetSharedMesh(int32_t meshInstanceID);
    void SetMesh(Mesh* mesh);
    // A mesh owned by this filter (a copy of the shared one on first use); the
    // renderer's static-batch range survives the switch.
    Mesh* GetInstantiatedMesh();

private:
    MeshRenderer* FindRenderer() const;
    // Brings a renderer holding another mesh in line, then announces the filter.
    void SyncRendererAndAnnounce();
    void AnnounceChange();

    int32_t m_Mesh = 0;
};
