#pragma once

#include <atomic>
#include <cstdint>

#include "rendering/camera/SceneRenderer.h"
#include "rendering/renderers/BaseRenderer.h"

class ShaderPropertySheet;

// One batch of a batch renderer group: a mesh drawn with one material as many
// instances, whose object-to-world matrices are the "zeroza_ObjectToWorldArray"
// of its property data. Its owner fills it; it is in no scene, so its scene
// side does nothing.
class BatchRendererGroupBatch final : public BaseRenderer, public SceneRendererOutsideScenes
{
public:
    BatchRendererGroupBatch();
    ~BatchRendererGroupBatch() override;

    // Holds one reference on the sheet (null drops it).
    void SetInstanceProperties(ShaderPropertySheet* properties);
    ShaderPropertySheet* GetInstanceProperties() const { return m_InstanceProperties; }

    // The node's base data, properties, probes and material; the draw record is the group's.
    // Off the job, the block's ids handed to other textures since it was set are unbound first.
    void FillBatchNode(RenderNode& node, ScratchPageBuffer& pages, bool onJob, const void* lightingContext);
    // False while the block holds such an id: its node is left to the main thread.
    bool AreBlockTextureIdsCurrent() const;

    // Batches get nodes only from their group's culling output.
    int32_t FillRenderNode(RenderNode*, const RenderNodeRequest&) override { return -1; }
    int32_t GetLayer() const override { return layer; }
    int32_t GetMaterialCount() const override { return 1; }
    int32_t GetMaterialID(int32_t) const override { return materialID; }

    int32_t meshID = 0;
    int32_t materialID = 0;
    int32_t subMeshIndex = 0;
    int32_t layer = 0;
    const void* instanceData = nullptr; // the batch's per-instance block, handed to the draw as is
    uint8_t batchFlags = 0;
    uint8_t settings[24] = {};

private:
    ShaderPropertySheet* m_InstanceProperties = nullptr;
    // A batch in two groups is filled by two collect jobs at once: each fill
    // searches from its own copy, and the last one found is kept for the next pass.
    std::atomic<int32_t> m_TetrahedronHint{ -1 };
};
