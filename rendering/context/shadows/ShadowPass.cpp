/*
 * Recycles shadow passes through a lock-free pool, governed by a reference count. TakeShadowPass
 * pops a pass or allocates one, and hands it out with one reference. The DropShadowPass that
 * removes the last reference empties the pass before pushing it back, so a popped pass needs no
 * reset. Pooled passes are freed at cleanup.
 */
#include "rendering/context/shadows/ShadowPass.h"

#include <cstddef>
#include <mutex>

#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "rendering/camera/culling/SceneCullingHooks.h"

namespace
{
    std::once_flag g_PoolOnce;
    LockFreeStack* g_Pool = nullptr;
    std::atomic<size_t> g_PooledCount{ 0 };

    LockFreeStack* Pool()
    {
        std::call_once(g_PoolOnce, [] { g_Pool = CreateLockFreeStack(); });
        return g_Pool;
    }

    ShadowPass* FromNode(LockFreeStackNode* node) { return reinterpret_cast<ShadowPass*>(node); }

    void ResetShadowPass(ShadowPass& pass)
    {
        pass.casterNodes.Clear(true);
        pass.casterData = nullptr;
        pass.casters.clear();
        pass.splitMasks.clear();
        pass.drawItems.clear();
        pass.splits.clear();
        for (void*& output : pass.splitCasterCulling)
            ReleaseBatchCullingOutput(output);
        pass.casterJobsFence.Clear();
    }

    AutoInitializeAndCleanup g_ShadowPassPoolRecord([](void*) {}, [](void*) { DestroyPooledShadowPasses(); }, -1);
}

static_assert(offsetof(ShadowPass, poolNode) == 0, "the pool links passes through their first member");

ShadowPass::ShadowPass() : casterNodes(MemLabelId::Shadow)
{
    poolNode.next = nullptr;
    lightMatrix.SetIdentity();
}

ShadowPass* TakeShadowPass()
{
    ShadowPass* pass = nullptr;
    if (LockFreeStackNode* node = LockFreeStackPop(Pool()))
    {
        g_PooledCount.fetch_sub(1, std::memory_order_relaxed);
        pass = FromNode(node);
    }
    else
        pass = VISTREL_NEW(ShadowPass, MemLabelId::Shadow)();
    pass->referenceCount.store(1, std::memory_order_relaxed);
    return pass;
}

void RetainShadowPass(ShadowPass& pass)
{
    // The caller must already hold a reference; at zero the pass may be back in the pool.
    pass.referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void DropShadowPass(ShadowPass* pass)
{
    // Acquire-release ordering makes the other holders' writes visible to the thread that resets
    // the pass.
    if (pass == nullptr || pass->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    ResetShadowPass(*pass);
    // Counted before the push: another thread could pop the pass at once, and its decrement would
    // wrap the unsigned count below zero.
    g_PooledCount.fetch_add(1, std::memory_order_relaxed);
    LockFreeStackPush(Pool(), &pass->poolNode);
}

void DestroyPooledShadowPasses()
{
    // Reads the pointer directly, since Pool() would create a stack just to empty it.
    if (g_Pool == nullptr)
        return;
    LockFreeStackNode* node = LockFreeStackPopAll(g_Pool);
    while (node != nullptr)
    {
        // The link lives inside the pass, so it is read before the delete.
        LockFreeStackNode* next = node->next;
        VISTREL_DELETE(FromNode(node), MemLabelId::Shadow);
        g_PooledCount.fetch_sub(1, std::memory_order_relaxed);
        node = next;
    }
}

size_t GetPooledShadowPassCount()
{
    return g_PooledCount.load(std::memory_order_relaxed);
}
