/*
 * Remembers only the previous call's hash, so a loop must ask once per draw, in draw order.
 */
#include "rendering/renderers/SlotBlockTracker.h"

#include "rendering/renderers/RenderNode.h"

bool SlotBlockTracker::Changes(const RenderNode& node, uint32_t subMesh)
{
    const uint32_t hash = GetSubMeshPropertyBlockHash(node, int32_t(subMesh));
    const bool changed = hash != m_Hash;
    m_Hash = hash;
    return changed;
}
