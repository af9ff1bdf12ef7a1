/*
 * Writes global managers to a file, loads them through the startup path and checks what the global
 * accessors then return. The fixture empties the process-wide manager context first, so whatever
 * is in it afterwards came from the file. Managers are created by slot from the context's type
 * table, which means SetUp must have filled that table before anything is written. Loaded managers
 * belong to the context until the fixture, or the test itself, destroys them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"

#include "objects/persistence/tests/StoredObjects.h"
#include "objects/managers/GlobalManagerLoading.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"

namespace
{
    // The slots written to each test file. Both the shared helper and the first test go through
    // this list.
    const int32_t kFirstSlots[] = { ManagerContext::kPlayerSettings, ManagerContext::kInputManager,
                                    ManagerContext::kBuildSettings,  ManagerContext::kGraphicsSettings,
                                    ManagerContext::kQualitySettings, ManagerContext::kRuntimeInitializeOnLoadManager };

    // The manager context bound to the player's classes, restored afterwards.
    class SettingsManagersFile : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Keeps a full copy, manager pointers included, so clearing the live context below
            // loses nothing.
            m_Saved = GetManagerContext();
            ManagerContext& context = GetManagerContext();
            FillManagerContextTypes(context);
            // Looping by reference to the pointer is what clears the array itself. With every slot
            // null, TearDown destroys only managers that the test loaded.
            for (Object*& manager : context.managers)
                manager = nullptr;
        }
        void TearDown() override
        {
            // Has to run before the saved context is copied back, as the pointers to the loaded
            // managers would be overwritten by it.
            for (Object* manager : GetManagerContext().managers)
            {
                if (manager != nullptr)
                    Object::DestroyAndUnregister(manager);
            }
            GetManagerContext() = m_Saved;
        }

        // Writes the first managers, player settings changed by `change`, to `path`.
        static void WriteFirstManagers(const std::string& path, const std::function<void(PlayerSettings&)>& change)
        {
            std::vector<Placement> placements;
            for (int32_t slot : kFirstSlots)
            {
                Object* manager = NewManager(slot);
                ASSERT_NE(manager, nullptr);
                // Only the player settings are passed to the callback, and the other managers are
                // written as created.
                if (auto* player = dynamic_cast<PlayerSettings*>(manager))
                    change(*player);
                // Slots count from 0 and the numbers in the file from 1, so slot 0 is stored as 1.
                // The first test must use the same rule.
                placements.push_back({ manager, path, slot + 1 });
            }
            WriteAndDestroy(placements);
        }

        static Object* NewManager(int32_t slot)
        {
            // Looks the class up in the table that SetUp filled, so one function can make a
            // manager for any slot in the list.
            const TypeInfo* type = GetManagerContext().types[slot];
            EXPECT_NE(type, nullptr) << GetManagerContextClassName(slot);
            return Object::CreateOfType(*type, type, 0, MemLabelId::BaseObject, kCreateObjectDefault);
        }

    private:
        ManagerContext m_Saved;
    };
}

// Changes at least one value in three of the managers, so a manager that was merely created with
// defaults cannot pass for a loaded one.
TEST_F(SettingsManagersFile, SettingsWrittenByAToolComeBackThroughTheFirstManagers)
{
    const std::string path = TempPath("settings-globalgamemanagers");
    std::vector<Placement> placements;
    for (int32_t slot : kFirstSlots)
    {
        Object* manager = NewManager(slot);
        ASSERT_NE(manager, nullptr);
        if (auto* player = dynamic_cast<PlayerSettings*>(manager))
        {
            player->m_ActiveColorSpace = PlayerSettings::kLinearColorSpace;
            player->productName = "Stored Product";
            player->GetSplashScreenSettings().m_SloganHeight = 64;
        }
        else if (auto* quality = dynamic_cast<QualitySettings*>(manager))
        {
            dynamic_array<QualityLevel> levels;
            levels.emplace_back().name = "Fast";
            levels.emplace_back().name = "Beautiful";
            levels[1].shadowDistance = 80.0f;
            quality->SetLevels(levels);
            // The levels must be set first, because the index is clamped to the list. Choosing 1
            // makes the later distance of 80 prove both the index and the level's data.
            quality->SetCurrentIndex(1, false);
        }
        else if (auto* build = dynamic_cast<BuildSettings*>(manager))
        {
            build->scenes.emplace_back("Assets/Main.zeroza", MemLabelId::String);
            build->scenes.emplace_back("Assets/Arena.zeroza", MemLabelId::String);
        }
        placements.push_back({ manager, path, slot + 1 });
    }
    WriteAndDestroy(placements);

    // Stops on a failed load, since the accessors below need managers in the context.
    ASSERT_EQ(std::string(LoadFirstGlobalManagers(path.c_str()).c_str()), "");
    EXPECT_EQ(GetActiveColorSpace(), 1);
    EXPECT_STREQ(GetPlayerSettings().productName.c_str(), "Stored Product");
    EXPECT_EQ(GetPlayerSettings().GetSplashScreenSettings().m_SloganHeight, 64);
    // The owner is a pointer to the settings that hold the record, so after loading it must name
    // the new object and not the one that was written.
    EXPECT_EQ(GetPlayerSettings().GetSplashScreenSettings().m_Owner, GetPlayerSettingsPtr());
    ASSERT_EQ(GetQualitySettings().GetLevelCount(), 2);
    EXPECT_EQ(GetQualitySettings().GetCurrentIndex(), 1);
    EXPECT_EQ(GetQualitySettings().GetCurrentShadowDistance(), 80.0f);
    // The scene was added second, hence index 1, and is found by its bare name without folder or
    // extension.
    EXPECT_EQ(GetBuildSettings().GetSceneIndex("Arena"), 1);
}

TEST_F(SettingsManagersFile, AStoredColourSpaceNeitherGammaNorLinearLoadsAsGammaWithAWarning)
{
    // Linear is 1, so 2 lies just past it. The negative values include the lowest an int32_t can
    // hold.
    for (const int32_t stored : { 7, 2, -1, INT32_MIN })
    {
        const std::string path = TempPath("colour-space-globalgamemanagers");
        WriteFirstManagers(path, [stored](PlayerSettings& player) { player.m_ActiveColorSpace = stored; });
        // Capturing starts after the file is written, so only messages from loading are counted.
        LogCapture log;
        ASSERT_EQ(std::string(LoadFirstGlobalManagers(path.c_str()).c_str()), "") << stored;
        // Texture formats test for linear and light colours for gamma: both must agree.
        EXPECT_EQ(GetActiveColorSpace(), PlayerSettings::kGammaColorSpace) << stored;
        // The stored field has to be corrected as well, not just the answer of the accessor.
        EXPECT_EQ(GetPlayerSettings().m_ActiveColorSpace, PlayerSettings::kGammaColorSpace) << stored;
        EXPECT_EQ(log.Count("colour space " + std::to_string(stored)), 1) << stored;
        // Empties the context for the next value. Each slot is set to null after its manager is
        // destroyed, or TearDown would destroy the last one a second time.
        for (Object*& manager : GetManagerContext().managers)
        {
            if (manager != nullptr)
                Object::DestroyAndUnregister(manager);
            manager = nullptr;
        }
    }
}
