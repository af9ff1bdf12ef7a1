#include "serialization/SceneLoadCollection.h"

#include "sdk/runtime/Embedding.h"

void CollectManagedGarbageAfterSceneLoad()
{
    // The runtime's collector has a single generation: 0 is the oldest.
    constexpr int32_t kMaxGeneration = 0;
    brelt_gc_collect(kMaxGeneration);
}
