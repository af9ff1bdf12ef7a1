/*
 * Runs three lookups by instance id on the main thread while a second thread grows and shrinks the
 * id table, and counts wrong answers. A table of cases pairs a label with a function that returns
 * its mismatches for one pass. The test repeats that function until the churn ends, then expects a
 * total of zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/threads/Thread.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/tests/IDTableChurn.h"
#include "objects/managers/BatchDelete.h"
#include "objects/persistence/PersistentManager.h"

namespace
{
    Object* NewObject()
    {
        return Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault);
    }
}

// Main-thread readers of the id table, while objects made and destroyed on
// another thread grow and shrink it: each finds what is in memory, no more.
TEST(IDTableReaderTest, MainThreadReadersFindEveryObjectWhileAnotherThreadResizesTheTable)
{
    ASSERT_TRUE(IsMainThread());
    // The DeleteObjectsInBatches case needs this thread: without it, the call frees the objects on
    // the calling thread instead of queueing them.
    StartBatchDeleteThread();
    const struct
    {
        const char* reader;
        // Mismatches against the objects kept in memory throughout.
        int (*read)(const std::vector<Object*>& kept);
    } cases[] = {
        {"FindLiveObject",
         [](const std::vector<Object*>& kept) {
             int mismatches = 0;
             for (Object* object : kept)
                 mismatches += FindLiveObject(object->GetInstanceID()) != object ? 1 : 0;
             return mismatches;
         }},
        {"PersistentManager::ResolveInstanceIDLocked",
         [](const std::vector<Object*>& kept) {
             int mismatches = 0;
             for (Object* object : kept)
             {
                 Object* found = GetPersistentManager().ResolveInstanceIDLocked(object->GetInstanceID(), kPersistentManagerNoLocksHeld);
                 mismatches += found != object ? 1 : 0;
             }
             return mismatches;
         }},
        {"DeleteObjectsInBatches",
         [](const std::vector<Object*>&) {
             // Many ids gone already, each looked up all the same: null slots.
             static const std::vector<int32_t> gone = [] {
                 // Built once, on the first pass, and reused by the later ones.
                 std::vector<int32_t> ids;
                 for (int i = 0; i < 16384; ++i)
                 {
                     Object* object = NewObject();
                     ids.push_back(object->GetInstanceID());
                     Object::DestroyAndUnregister(object);
                 }
                 return ids;
             }();
             std::vector<int32_t> ids;
             for (int i = 0; i < 16; ++i)
                 ids.push_back(NewObject()->GetInstanceID());
             // Taken before the gone ids are appended: of the 16 + 16384 ids passed on, only the
             // first 16 are checked below.
             const size_t made = ids.size();
             ids.insert(ids.end(), gone.begin(), gone.end());
             DeleteObjectsInBatches(ids.data(), ids.size());
             int survivors = 0;
             // The call unregisters objects before it queues them, so this check need not wait for
             // the thread to free their memory.
             for (size_t i = 0; i < made; ++i)
                 survivors += FindLiveObject(ids[i]) != nullptr ? 1 : 0;
             return survivors;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reader);
        std::vector<Object*> kept;
        for (int i = 0; i < 64; ++i)
            kept.push_back(NewObject());
        int mismatches = 0;
        const int reads = ReadWhileAnotherThreadChurnsTheIDTable([&] { mismatches += c.read(kept); });
        EXPECT_EQ(mismatches, 0);
        // With no pass at all, zero mismatches would prove nothing.
        EXPECT_GT(reads, 0);
        for (Object* object : kept)
            Object::DestroyAndUnregister(object);
    }
    // Queues a count of 0 behind the batches already submitted and waits until the thread has read
    // up to it.
    StopBatchDeleteThread();
}
