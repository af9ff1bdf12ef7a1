#pragma once
// The attachment remap words of native render passes: which attachment each
// shader output (colour word) and each framebuffer-fetch input (input word)
// maps to, 4 bits per entry, entry i in bits 4i to 4i + 3. The depth
// attachment has no colour slot, so the indices above it move down by one.

#include <cstdint>

// The remap a pipeline is built with outside native passes.
constexpr uint64_t kNoOutputRemap = 0x0123456701234567ull;

// Entry i: the subpass's colour attachment i; entries past the count map to themselves.
uint32_t ComputeColorRemap(const int32_t* colorAttachments, int32_t count, int32_t depthAttachment);
// Entry i: the subpass's input attachment i, the depth attachment read as slot 7.
uint32_t ComputeInputRemap(const int32_t* inputAttachments, int32_t count, int32_t depthAttachment);
// Input word in the low half, colour word in the high half.
inline uint64_t MakeOutputRemap(uint32_t inputRemap, uint32_t colorRemap) { return uint64_t(colorRemap) << 32 | inputRemap; }
