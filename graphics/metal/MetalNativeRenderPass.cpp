#include "graphics/metal/MetalNativeRenderPass.h"

namespace
{
constexpr int32_t kRemapEntries = 8;
constexpr int32_t kDepthInputSlot = 7;

uint32_t SkipDepth(int32_t attachment, int32_t depthAttachment)
{
    return uint32_t(depthAttachment >= 0 && attachment > depthAttachment ? attachment - 1 : attachment) & 0xF;
}
}  // namespace

uint32_t ComputeColorRemap(const int32_t* colorAttachments, int32_t count, int32_t depthAttachment)
{
    uint32_t word = 0;
    for (int32_t i = 0; i < kRemapEntries; ++i)
    {
        const uint32_t entry = i < count ? SkipDepth(colorAttachments[i], depthAttachment) : uint32_t(i);
        word |= entry << (4 * i);
    }
    return word;
}

uint32_t ComputeInputRemap(const int32_t* inputAttachments, int32_t count, int32_t depthAttachment)
{
    uint32_t word = 0;
    for (int32_t i = 0; i < kRemapEntries; ++i)
    {
        uint32_t entry = uint32_t(i);
        if (i < count)
        {
            const int32_t input = inputAttachments[i] == depthAttachment ? kDepthInputSlot : inputAttachments[i];
            entry = SkipDepth(input, depthAttachment);
        }
        word |= entry << (4 * i);
    }
    return word;
}
