#pragma once

#include <cstdint>

#include "extension/frames/GlobalBufferPool.h"

// The pool keeps buffers for the whole process, so a case that needs a request
// to allocate takes the first even height from `from` the pool holds none for
// at its width; a repeated or reordered run then still finds the size empty.
inline int32_t UnpooledHeight(int32_t width, int32_t from)
{
    int32_t height = from;
    while (GlobalBufferPool::instance().bufferCount(width, height) != 0)
        height += 2;
    return height;
}
