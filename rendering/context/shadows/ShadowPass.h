#pragma once
// One prepared shadow pass: the casters of one light extracted once for a run
// of splits, with a byte per caster saying which splits draw it. Shared by the
// context's entries, the caster job and the draws; pooled.

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/LockFreeStack.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/context/NodeCulling.h"
#include "rendering/context/ShadowDrawingSettings.h"
#include "rendering/context/shadows/ShadowCasterHooks.h"

struct ShadowPass
{
    ShadowPass();

    LockFreeStackNode poolNode; // first: the pool's stack links passes through it
    std::atomic<int32_t> referenceCount{ 0 };
    JobFence casterJobsFence;
    void* casterData = nullptr;
    RenderNodeQueue casterNodes;
    dynamic_array<ShadowCasterEntry> casters{ MemLabelId::Shadow };
    dynamic_array<uint8_t> splitMasks{ MemLabelId::Shadow };
    dynamic_array<ShadowDrawItem> drawItems{ MemLabelId::Shadow };
    ShadowCullingData cullingView;
    Matrix4x4f lightMatrix;
    dynamic_array<ShadowSplitData> splits{ MemLabelId::Shadow };
    uint32_t renderingLayerMask = ~0u;
    std::atomic<uint8_t> jobsDone{ 0 };
    int32_t objectsFilter = 0;
    // Per split, the batch renderer groups' output culled for it (one reference each).
    void* splitCasterCulling[kMaxShadowSplitsPerPass] = {};
};

// A reset pass from the pool, or a new one, with one reference.
ShadowPass* TakeShadowPass();
void RetainShadowPass(ShadowPass& pass);
// The last reference resets the pass and returns it to the pool.
void DropShadowPass(ShadowPass* pass);
// Destroys every pooled pass (at exit, and for tests that count them).
void DestroyPooledShadowPasses();
size_t GetPooledShadowPassCount();
