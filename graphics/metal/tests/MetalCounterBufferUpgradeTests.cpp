#include <gtest/gtest.h>

#include <string>

#include "graphics/metal/MetalCounterBufferUpgrade.h"

namespace
{
std::string CountedBuffer(const std::string& name)
{
    return "    device atomic_uint *" + name + "_counter = reinterpret_cast<device atomic_uint *> (" + name +
           ");\n"
           "    " +
           name + " = reinterpret_cast<device " + name + "_Type *> (reinterpret_cast<device atomic_uint *> (" + name + ") + 1);\n";
}

std::string Parameter(const std::string& name, int32_t index)
{
    return ",\n\t\tdevice T *" + name + " [[ buffer(" + std::to_string(index) + ") ]]";
}

struct Upgrade
{
    bool rewritten;
    std::string source;
    std::string error;
    uint8_t remap[kMetalBufferSlotCount] = {};
};

Upgrade RunUpgrade(const std::string& source)
{
    Upgrade result;
    result.rewritten = UpgradeCounterBuffers(source.data(), source.size(), result.source, result.remap, result.error);
    return result;
}
}  // namespace

TEST(UpgradeCounterBuffers, SourceWithoutMovedDataPointersIsLeftAlone)
{
    const std::string source = "kernel void k(uint i" + Parameter("a", 0) +
                               ")\n{\n    device atomic_uint *a_counter = reinterpret_cast<device atomic_uint *> (a);\n}\n";
    const Upgrade result = RunUpgrade(source);
    EXPECT_FALSE(result.rewritten);
    EXPECT_TRUE(result.source.empty());
    EXPECT_TRUE(result.error.empty());
}

TEST(UpgradeCounterBuffers, CountersMoveToTheLowestFreeSlotsInNameOrder)
{
    // "zeta" comes first in the source, "alpha" first by name.
    const std::string source = "kernel void k(uint i" + Parameter("zeta", 0) + Parameter("alpha", 1) + Parameter("plain", 2) + ")\n{\n" +
                               CountedBuffer("zeta") + CountedBuffer("alpha") + "    plain[0] = 1;\n}\n";
    const Upgrade result = RunUpgrade(source);
    ASSERT_TRUE(result.rewritten);
    const std::string expected = "kernel void k(uint i" + Parameter("zeta", 0) + Parameter("alpha", 1) + Parameter("plain", 2) +
                                 ",\n\t\tdevice atomic_uint* alpha_counter [[ buffer(3) ]]"
                                 ",\n\t\tdevice atomic_uint* zeta_counter [[ buffer(4) ]]" +
                                 ")\n{\n    plain[0] = 1;\n}\n";
    EXPECT_EQ(result.source, expected);
    EXPECT_EQ(result.remap[1], 4);
    EXPECT_EQ(result.remap[0], 5);
    EXPECT_EQ(result.remap[2], 0);
}

TEST(UpgradeCounterBuffers, CounterDeclaredIntoAnotherBufferStaysButItsDataPointerGoes)
{
    const std::string foreign = "    device atomic_uint *a_counter = reinterpret_cast<device atomic_uint *> (b);\n";
    const std::string moved = "    a = reinterpret_cast<device a_Type *> (reinterpret_cast<device atomic_uint *> (a) + 1);\n";
    const std::string source = "kernel void k(uint i" + Parameter("a", 0) + ")\n{\n" + foreign + moved + "}\n";
    const Upgrade result = RunUpgrade(source);
    ASSERT_TRUE(result.rewritten);
    EXPECT_EQ(result.source, "kernel void k(uint i" + Parameter("a", 0) + ")\n{\n" + foreign + "}\n");
    EXPECT_EQ(result.remap[0], 0);
}

TEST(UpgradeCounterBuffers, NoFreeSlotForACounterIsAnError)
{
    std::string parameters;
    for (int32_t index = 0; index < kMetalBufferSlotCount; ++index)
        parameters += Parameter("b" + std::to_string(index), index);
    const Upgrade result = RunUpgrade("kernel void k(uint i" + parameters + ")\n{\n" + CountedBuffer("b7") + "}\n");
    EXPECT_FALSE(result.rewritten);
    EXPECT_NE(result.error.find("too many buffer bindings (max is 31)"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("Counters in Metal are bound as separate buffers"), std::string::npos);
}
