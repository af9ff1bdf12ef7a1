#include <gtest/gtest.h>

#include "objects/settings/GraphicsSettings.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
    // Stored settings that know fewer tiers than the player.
    struct StoredOneTier
    {
        dynamic_array<TierGraphicsSettings> m_TierSettings;
        static const char* GetTypeString() { return "GraphicsSettings"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { TRANSFER(m_TierSettings); }
    };
}

TEST(GraphicsSettings, EveryTierHasARecordAfterTheCheck)
{
    StoredOneTier stored;
    stored.m_TierSettings.push_back(TierGraphicsSettings{ 2, 2 });
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "GraphicsSettings", tree);
    GraphicsSettings settings(MemLabelId::Default);
    ASSERT_TRUE(SafeReadObject(bytes, tree, settings));
    settings.CheckConsistency();

    EXPECT_EQ(settings.GetTierSettings(0).hdrMode, 2);
    EXPECT_EQ(settings.GetTierSettings(1).hdrMode, 1);
    EXPECT_EQ(settings.GetTierSettings(2).renderingPath, 1);
    // Tiers outside the range use the nearest record.
    settings.GetTierSettings(2).hdrMode = 2;
    EXPECT_EQ(settings.GetTierSettings(9).hdrMode, 2);
    EXPECT_EQ(settings.GetTierSettings(-1).renderingPath, 2);
}

TEST(GraphicsSettings, RoundTripsTheTierRecords)
{
    GraphicsSettings source(MemLabelId::Default);
    source.GetTierSettings(1).hdrMode = 2;
    GraphicsSettings read(MemLabelId::Default);
    ASSERT_TRUE(ReadObject(WriteObject(source), read));
    EXPECT_EQ(read.GetTierSettings(1).hdrMode, 2);
    EXPECT_EQ(read.GetTierSettings(0).hdrMode, 1);
}
