/*
 * Keeps one-frame renderers in three parallel arrays, where one index means the same renderer in
 * its scene node, its world box and its owning pointer. Add appends to all three until culling
 * marks the list as read; ClearFrom destroys renderers from an index on. The hooks let the
 * per-camera cache create, clear and destroy such lists through function pointers, and a static
 * object installs them and frees the renderer pools at cleanup.
 */
#include "rendering/renderers/intermediate/IntermediateRenderers.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "rendering/camera/SceneRenderer.h"
#include "rendering/renderers/BaseRenderer.h"
#include "rendering/renderers/intermediate/InstancedIntermediateRenderers.h"
#include "rendering/renderers/intermediate/IntermediateRendererBase.h"
#include "rendering/renderers/intermediate/MeshIntermediateRenderer.h"
#include "rendering/renderers/intermediate/ProceduralIntermediateRenderer.h"

IntermediateRenderers::IntermediateRenderers()
    : m_Records(MemLabelIdentifier::Renderer), m_Bounds(MemLabelIdentifier::Renderer), m_Owners(MemLabelIdentifier::Renderer)
{
}

IntermediateRenderers::~IntermediateRenderers() { ClearFrom(0); }

bool IntermediateRenderers::Add(IntermediateRendererBase& renderer)
{
    if (m_CullingDone)
    {
        LogFormat(kLogError, "Unable to add Renderer to the Scene after Culling.\nPossible cause: A Camera callback, such as OnPreRender, called "
                             "Graphics.DrawMesh.\nSolution: If this is the cause, move the callback to earlier in the frame, to in OnPreCull, "
                             "for example.");
        // Ownership passes to the list even on refusal, so the caller's reference is dead after
        // this.
        delete &renderer;
        return false;
    }
    SceneNode record;
    record.renderer = &renderer;
    record.layer = renderer.GetLayer();
    // Moves the mode to the top two bits: mode 2 gives 0x80000000.
    record.flags = RendererFlags::kCastShadows.Get(renderer.GetFlags()) << 30;
    m_Records.push_back(record);
    // This is a copy, so a later change of the renderer's world box does not reach the list.
    m_Bounds.push_back(renderer.GetRenderData().worldAABB);
    m_Owners.push_back(&renderer);
    return true;
}

void IntermediateRenderers::ClearFrom(int32_t first)
{
    if (first < 0)
        first = 0;
    // With five renderers and `first` 3, those at 3 and 4 are destroyed and 0 to 2 stay. The
    // pointers are needed for this, so the arrays are cut afterwards, all at the same index.
    for (size_t i = static_cast<size_t>(first); i < m_Owners.size(); ++i)
        delete m_Owners[i];
    if (static_cast<size_t>(first) < m_Owners.size())
    {
        m_Owners.erase(m_Owners.begin() + first, m_Owners.end());
        m_Records.erase(m_Records.begin() + first, m_Records.end());
        m_Bounds.erase(m_Bounds.begin() + first, m_Bounds.end());
    }
    // A partial clear keeps the culling mark; a clear from 0 lifts it even when the list was
    // already empty.
    if (first == 0)
        m_CullingDone = false;
}

void InstallIntermediateRendererListHooks()
{
    IntermediateRendererListHooks& hooks = GetIntermediateRendererListHooks();
    hooks.create = []() { return VISTREL_NEW(IntermediateRenderers, MemLabelIdentifier::Renderer)(); };
    hooks.clearFrom = [](IntermediateRenderers& list, int32_t first) { list.ClearFrom(first); };
    hooks.destroy = [](IntermediateRenderers* list) { VISTREL_DELETE(list, MemLabelIdentifier::Renderer); };
}

void UninstallIntermediateRendererListHooks() { GetIntermediateRendererListHooks() = IntermediateRendererListHooks {}; }

namespace
{
// Before the per-camera cache (order 0) is made, after it is gone.
AutoInitializeAndCleanup s_ListHooksLifetime([](void*) { InstallIntermediateRendererListHooks(); },
                                             [](void*) {
                                                 UninstallIntermediateRendererListHooks();
                                                 // Each call frees a pool's pages outright, so the
                                                 // renderers must be destroyed by now. A new kind
                                                 // with its own pool needs its call here too.
                                                 MeshIntermediateRenderer::ReleasePool();
                                                 ProceduralIntermediateRenderer::ReleasePool();
                                                 ProceduralIndirectIntermediateRenderer::ReleasePool();
                                                 InstancedMeshIntermediateRenderer::ReleasePool();
                                                 IndirectMeshIntermediateRenderer::ReleasePool();
                                                 InstancedProceduralMeshIntermediateRenderer::ReleasePool();
                                             },
                                             -1);
} // namespace
