/*
 * Feeds decoders from a memory buffer, handing out what is left when fewer bytes remain than
 * asked.
 */
#include "graphics/textures/image/ImageDecoder.h"

#include <algorithm>
#include <cstring>

size_t ReadFromMemory(void* userData, uint8_t* destination, size_t count)
{
    auto* source = static_cast<ImageMemorySource*>(userData);
    const size_t copied = std::min(source->remaining, count);
    // memcpy needs valid pointers even for zero bytes.
    if (copied != 0)
        std::memcpy(destination, source->data, copied);
    source->data += copied;
    source->remaining -= copied;
    return copied;
}
