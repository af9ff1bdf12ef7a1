#include <gtest/gtest.h>

#include <vector>

#include "graphics/metal/MetalNativeRenderPass.h"

namespace
{
TEST(MetalNativeRenderPass, RemapWordsSkipTheDepthAttachment)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> attachments;
        int32_t depth;
        bool input;
        uint32_t word;
    };
    const Case cases[] = {
        // Attachments 0 colour, 1 depth, 2 colour; the subpass writes 2 then 0.
        {"colours 2, 0 around depth 1", {2, 0}, 1, false, 0x76543201},
        {"no colours", {}, 1, false, 0x76543210},
        {"no depth attachment", {3, 1}, -1, false, 0x76543213},
        // The depth attachment is read as slot 7, then lowered past the depth index.
        {"depth read as input", {1}, 1, true, 0x76543216},
        {"colour inputs around depth", {0, 2}, 1, true, 0x76543210},
        {"inputs without depth", {4}, -1, true, 0x76543214},
    };
    for (const Case& c : cases)
    {
        const int32_t count = int32_t(c.attachments.size());
        const uint32_t word = c.input ? ComputeInputRemap(c.attachments.data(), count, c.depth)
                                      : ComputeColorRemap(c.attachments.data(), count, c.depth);
        EXPECT_EQ(word, c.word) << c.name << std::hex << " got 0x" << word;
    }
    EXPECT_EQ(MakeOutputRemap(0x76543216, 0x76543201), 0x7654320176543216ull);
}
}  // namespace
