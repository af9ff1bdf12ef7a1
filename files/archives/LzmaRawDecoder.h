#pragma once

#include <cstddef>
#include <cstdint>
#include <lzma.h>

constexpr size_t kLzmaPropertiesSize = 5;

// Starts a raw LZMA1 decoder from the 5 stored property bytes, its dictionary
// capped at the output size. False when the properties are invalid.
bool StartRawLzmaDecoder(lzma_stream& stream, const uint8_t* properties, size_t outputSize);
// With the output full, decodes what input is left into a scratch byte: false
// when it yields a byte (the block holds more than its declared size) or is
// damaged, true when it ends or needs more input.
bool LzmaEndsAtFullOutput(lzma_stream& stream);
