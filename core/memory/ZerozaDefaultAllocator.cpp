/*
 * Emits the instantiation that the header's extern template declaration refers to.
 */
#include "core/memory/ZerozaDefaultAllocatorDefinitions.h"

#include "core/memory/LowLevelAllocator.h"

template class ZerozaDefaultAllocator<LowLevelAllocator>;
