/*
 * Checks that a device given to SetGfxDevice receives the v-sync counts of QualitySettings,
 * clamped by the caps, and that removing it empties the hook slots it filled. The fixture saves
 * the shared hooks and caps, clears the hooks and builds three levels; each test then registers
 * VSyncDevice, changes the settings and reads the recorded counts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "objects/settings/QualitySettings.h"

namespace
{
// Records the v-sync counts the device is given.
class VSyncDevice : public StubGfxDevice
{
public:
    void SetVSyncCount(int32_t count) override { counts.push_back(count); }
    std::vector<int32_t> counts;
};

// A device whose caps allow one v-sync, as Metal's do; the caps and slots go back after.
class GfxDeviceQualitySlotsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedHooks = GetQualitySettingsHooks();
        // Only the device's slots take part.
        GetQualitySettingsHooks() = QualitySettingsHooks{};
        savedMaxVSync = GetGraphicsCaps().maxVSyncCount;
        GetGraphicsCaps().maxVSyncCount = 1;
        dynamic_array<QualityLevel> levels;
        for (int32_t count : {0, 1, 3})
            levels.emplace_back().vSyncCount = count;
        quality.SetLevels(levels);
    }
    void TearDown() override
    {
        // Comes before the hooks are restored, because removal edits the current slots, and it
        // keeps the global pointer from outliving the device member.
        SetGfxDevice(nullptr);
        GetGraphicsCaps().maxVSyncCount = savedMaxVSync;
        GetQualitySettingsHooks() = savedHooks;
    }

    QualitySettings quality{MemLabelId::Default};
    VSyncDevice device;
    QualitySettingsHooks savedHooks;
    int32_t savedMaxVSync = 0;
};
}  // namespace

TEST_F(GfxDeviceQualitySlotsTest, AChangedVSyncCountReachesTheDeviceClampedToItsCaps)
{
    SetGfxDevice(&device);
    const struct
    {
        const char* what;
        void (*change)(QualitySettings&);
        // The whole record so far, not one row's addition, so the rows depend on their order.
        // Level 2 asks for 3 and adds min(3, 1) = 1; the cheap switch adds nothing, though level 1
        // differs from level 0.
        std::vector<int32_t> counts;
    } cases[] = {
        {"level 1", [](QualitySettings& q) { q.SetCurrentIndex(1, true); }, {1}},
        {"level 2, 3 clamped", [](QualitySettings& q) { q.SetCurrentIndex(2, true); }, {1, 1}},
        {"level 0", [](QualitySettings& q) { q.SetCurrentIndex(0, true); }, {1, 1, 0}},
        {"cheap switch", [](QualitySettings& q) { q.SetCurrentIndex(1, false); }, {1, 1, 0}},
        {"setter, 4 clamped", [](QualitySettings& q) { q.SetVSyncCount(4, false); }, {1, 1, 0, 1}},
    };
    for (const auto& c : cases)
    {
        c.change(quality);
        EXPECT_EQ(device.counts, c.counts) << c.what;
    }
}

// Without a device the count waits in the level; a slot another filler took is left to it.
TEST_F(GfxDeviceQualitySlotsTest, RemovingTheDeviceEmptiesOnlyItsOwnSlots)
{
    SetGfxDevice(&device);
    SetGfxDevice(nullptr);
    quality.SetVSyncCount(2, false);
    EXPECT_TRUE(device.counts.empty());
    EXPECT_EQ(quality.GetCurrent().vSyncCount, 2);
    EXPECT_EQ(GetQualitySettingsHooks().setVSyncCount, nullptr);
    EXPECT_EQ(GetQualitySettingsHooks().getMaxVSyncCount, nullptr);

    SetGfxDevice(&device);
    QualitySettingsHooks& hooks = GetQualitySettingsHooks();
    // Replaces one of the two slots the device filled. Removal must notice this: the slot still
    // answers 3 afterwards, while setVSyncCount becomes null.
    hooks.getMaxVSyncCount = [] { return 3; };
    SetGfxDevice(nullptr);
    ASSERT_NE(hooks.getMaxVSyncCount, nullptr);
    EXPECT_EQ(hooks.getMaxVSyncCount(), 3);
    EXPECT_EQ(hooks.setVSyncCount, nullptr);
}
