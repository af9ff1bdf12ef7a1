#pragma once

#include <cstdint>

// A pointer with a change counter, swapped as one 16-byte word so that a
// compare-and-swap fails when the pointer went away and came back meanwhile.
struct alignas(16) TaggedPointer
{
    void* pointer;
    uintptr_t tag;
};

inline TaggedPointer TaggedPointerLoad(const TaggedPointer* location)
{
    TaggedPointer value;
    // Two plain reads: a torn pair only makes the following compare-and-swap fail.
    value.tag = __atomic_load_n(&location->tag, __ATOMIC_ACQUIRE);
    value.pointer = __atomic_load_n(&location->pointer, __ATOMIC_ACQUIRE);
    return value;
}

// Replaces `expected` by {desired, expected.tag + 1}; on failure `expected` receives the current value.
inline bool TaggedPointerCompareExchange(TaggedPointer* location, TaggedPointer& expected, void* desired)
{
    static_assert(sizeof(TaggedPointer) == sizeof(unsigned __int128));
    unsigned __int128 old;
    __builtin_memcpy(&old, &expected, sizeof(old));
    TaggedPointer next = {desired, expected.tag + 1};
    unsigned __int128 replacement;
    __builtin_memcpy(&replacement, &next, sizeof(replacement));
    const unsigned __int128 seen = __sync_val_compare_and_swap(reinterpret_cast<unsigned __int128*>(location), old, replacement);
    if (seen == old)
        return true;
    __builtin_memcpy(&expected, &seen, sizeof(seen));
    return false;
}
