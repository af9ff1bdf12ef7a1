#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/platform/SystemInfo.h"
#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/foundation/SystemInfo.h"

TEST(SystemInfo, VersionNumberMemoryEstimateAndFootprint)
{
    NSProcessInfo::processInfo().setOperatingSystemVersion({ 17, 4, 1 });
    EXPECT_EQ(GetOSVersionNumber(), 170401);
    // Read once: later changes are not seen.
    NSProcessInfo::processInfo().setOperatingSystemVersion({ 18, 0, 0 });
    EXPECT_EQ(GetOSVersionNumber(), 170401);

    const uint64_t physicalMB = NSProcessInfo::processInfo().physicalMemory() >> 20;
    const uint64_t rounded = static_cast<uint64_t>(GetVideoMemoryEstimateMB()) * 4;
    EXPECT_EQ(rounded & (rounded - 1), 0u);
    EXPECT_GE(rounded, physicalMB);
    EXPECT_LT(rounded / 2, physicalMB);

    const uint32_t before = GetPhysicalFootprintMB();
    EXPECT_GT(before, 0u);
    std::vector<char> touched(64u << 20);
    std::memset(touched.data(), 1, touched.size());
    EXPECT_GE(GetPhysicalFootprintMB(), before + 48);
}

TEST(SystemInfo, VersionTextProcessorAndModel)
{
    NSProcessInfo::processInfo().setOperatingSystemVersion({ 16, 2, 0 });
    EXPECT_STREQ(GetOSVersionString().c_str(), "iOS 16.2");
    EXPECT_STRNE(GetProcessorTypeName(), "UNKNOWN");

    // Read once: the model the host reports first is the one kept.
    VistrelSetMachineModel("iPhone15,3");
    EXPECT_TRUE(IsIPhoneModel());
    VistrelSetMachineModel("iPad13,1");
    EXPECT_TRUE(IsIPhoneModel());
    VistrelSetMachineModel("");
}
