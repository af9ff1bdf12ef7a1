/*
 * Checks that a reference-counted block shared by weak pointers survives concurrent use and is
 * destroyed exactly once, through its subclass destructor. The object starts with one reference;
 * eight threads add and drop references, each keeps one, and a second group gives those back. The
 * destructor counts its runs, so the test can see the destruction without touching freed memory.
 */
#include "core/utilities/WeakPtrSharedData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"

namespace
{
    std::atomic<int> g_Destroyed{0};

    struct Target
    {
        int value = 7;
    };

    class TargetSharedData : public WeakPtrSharedData
    {
    public:
        TargetSharedData(MemLabelId label, Target* target) : WeakPtrSharedData(label), m_Target(target) {}
        ~TargetSharedData() override { g_Destroyed.fetch_add(1); }
        void* GetTarget() const override { return m_Target; }

    private:
        Target* m_Target;
    };
}

TEST(WeakPtrSharedData, LastReleaseFromAnyThreadDestroysTheSubclassOnce)
{
    g_Destroyed = 0;
    Target target;
    // The label is passed once for the allocation and once to the constructor, which hands it to
    // the base class. The target stays on the stack and must outlive its use here.
    WeakPtrSharedData* shared = VISTREL_NEW(TargetSharedData, MemLabelIdentifier::Default)(MemLabelIdentifier::Default, &target);
    EXPECT_EQ(static_cast<Target*>(shared->GetTarget())->value, 7);
    EXPECT_EQ(shared->GetMemoryLabel(), MemLabelIdentifier::Default);

    // Weak pointers come and go on several threads while the object keeps its reference.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([shared] {
            for (int i = 0; i < 2000; ++i)
            {
                shared->Retain();
                shared->Release();
            }
            shared->Retain();
        });
    for (std::thread& thread : threads)
        thread.join();
    // One starting reference plus one kept by each of the eight threads; the 2000 balanced pairs
    // per thread must cancel out.
    EXPECT_EQ(shared->GetReferenceCount(), 9);
    EXPECT_EQ(g_Destroyed.load(), 0);

    threads.clear();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([shared] { shared->Release(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(g_Destroyed.load(), 0);
    // Takes the count from 1 to 0 and destroys the object, so the pointer must not be used after
    // this.
    shared->Release();
    EXPECT_EQ(g_Destroyed.load(), 1);
}
