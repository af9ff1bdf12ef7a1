#pragma once

#include <cstdint>
#include <unordered_set>

#include "core/strings/DynamicArray.h"
#include "objects/types/GarbageCollector.h"

class Object;

// The marking state of one collection: each id is marked once and queued for
// its own references to be walked.
class AssetGarbageCollector final : public GarbageCollector
{
public:
    void MarkReferenced(int32_t instanceID) override;
    bool IsMarked(int32_t instanceID) const { return m_Marked.count(instanceID) != 0; }
    // Walks the references of every queued object until none is left.
    void MarkTransitively();
    // Marks what the object refers to, as for one no lookup by id finds.
    void MarkReferencesOf(Object& object);

private:
    std::unordered_set<int32_t> m_Marked;
    dynamic_array<int32_t> m_Pending;
};
