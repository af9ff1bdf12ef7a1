#pragma once

#include <cstdint>

// Single-pass encoders of one 4x4 block. Pixels are in ETC order, n = 4x + y (column
// by column); colour pixels are words 0x??RRGGBB (the top byte only takes part in the
// solid-block test). Each returns the block whose little-endian bytes are the
// standard's bytes in order, so it is stored little-endian.

// ETC1: individual or differential, with or without flip.
uint64_t EncodeETC1Block(const uint32_t (&pixels)[16]);
// ETC2 RGB: the ETC1 search or a planar block, whichever has the smaller error.
uint64_t EncodeETC2RGBBlock(const uint32_t (&pixels)[16]);
// The 8-bit alpha block of ETC2 RGBA; also one channel of EAC R and RG.
uint64_t EncodeETC2AlphaBlock(const uint8_t (&values)[16]);
