#pragma once

#include <cstdint>

// Decoders of the 4x4 block formats of the ETC family into uncompressed pixels.
// Each takes the source image's size and the destination's (at least as large);
// blocks that reach past the destination are clipped. The source must hold every
// block of the image; the dispatcher checks its length.
//
// Destination layouts: 5-6-5 and 4-4-4-4 are little-endian 16-bit words (R in the
// top bits); RGBA, RG and R are bytes in that order.

// ETC1 and ETC2 RGB.
void DecodeETCRGBTo565(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                       int32_t destinationHeight);
void DecodeETCRGBToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                        int32_t destinationHeight);
// ETC2 RGB with punch-through alpha.
void DecodeETCRGBA1To4444(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight);
void DecodeETCRGBA1ToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight);
// ETC2 RGBA: an alpha block, then a colour block.
void DecodeETCRGBA8To4444(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight);
void DecodeETCRGBA8ToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                          int32_t destinationHeight);
// Unsigned EAC, decoded at 8-bit precision.
void DecodeEACRToR8(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                    int32_t destinationHeight);
void DecodeEACRToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                      int32_t destinationHeight);
void DecodeEACRGToRG(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                     int32_t destinationHeight);
void DecodeEACRGToRGBA(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t destinationWidth,
                       int32_t destinationHeight);
