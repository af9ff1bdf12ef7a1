/*
 * Writes small managers files to temporary paths, loads them through the two loading phases and
 * checks which context slots end up filled and what error text comes back. The tests that fill the
 * remaining slots run the first phase before the second, on the same managers file. The phases
 * share the global manager context, which the fixture empties before each test and puts back
 * afterwards. A slot's object is stored under local id slot + 1, so IDFor with that number finds
 * it again. Objects that are loaded but sit in no slot are destroyed by the test itself.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "core/utilities/OpenHashTable.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/managers/GlobalManagerLoading.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/PreloadData.h"
#include "objects/types/ObjectTransfer.h"

// Stand-ins for the settings classes: the context's slots are bound to them.
class StandInSettings : public NamedObject
{
    VISTREL_CLASS(StandInSettings, NamedObject)
public:
    explicit StandInSettings(MemLabelId label) : NamedObject(label) {}
};

// Shares only the NamedObject base with StandInSettings, so it loads as a valid object yet does
// not fit a slot bound to StandInSettings.
class UnrelatedSettings : public NamedObject
{
    VISTREL_CLASS(UnrelatedSettings, NamedObject)
public:
    explicit UnrelatedSettings(MemLabelId label) : NamedObject(label) {}
};

VISTREL_IMPLEMENT_CLASS(StandInSettings, 900710, {});
VISTREL_IMPLEMENT_CLASS(UnrelatedSettings, 900711, {});

namespace
{
    template<class T>
    T* New(const char* name)
    {
        // The cast holds because the object is created from T's own type info. The tests hand the
        // result to WriteAndDestroy, so it doesn't outlive the writing.
        T* object = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        object->SetName(name);
        return object;
    }

    // These are slot numbers, not local ids: the object for slot 10 is stored under local id 11. A
    // first-phase slot left out here would get neither a class nor an object in the written file.
    const int32_t kFirstSlots[] = { 0, 1, 10, 6, 11, 16 };

    // Binds the first-phase slots and slot 7 to StandInSettings; restores the context afterwards.
    class GlobalManagerLoading : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A copy by value, taken before the loop below wipes the live context.
            m_Saved = GetManagerContext();
            ManagerContext& context = GetManagerContext();
            for (int32_t slot = 0; slot < ManagerContext::kSlotCount; ++slot)
            {
                context.types[slot] = nullptr;
                // Besides giving each test empty slots, this keeps TearDown from destroying
                // managers that belong to the saved context.
                context.managers[slot] = nullptr;
            }
            for (int32_t slot : kFirstSlots)
                context.types[slot] = &StandInSettings::GetTypeInfo();
            // Bound to a class but absent from kFirstSlots, so this slot tells the two phases
            // apart.
            context.types[ManagerContext::kTimeManager] = &StandInSettings::GetTypeInfo();
        }

        void TearDown() override
        {
            // Must come before the restore, which overwrites the slots and with them the pointers
            // to the managers this test loaded.
            for (Object* manager : GetManagerContext().managers)
            {
                if (manager != nullptr)
                    Object::DestroyAndUnregister(manager);
            }
            GetManagerContext() = m_Saved;
        }

        // A managers file holding a StandInSettings for every first-phase slot
        // and slot 7 except `wrongSlot`, which holds an UnrelatedSettings.
        std::string WriteManagers(const char* name, int32_t wrongSlot = -1)
        {
            const std::string path = TempPath(name);
            std::vector<int32_t> slots(std::begin(kFirstSlots), std::end(kFirstSlots));
            slots.push_back(ManagerContext::kTimeManager);
            std::vector<Placement> placements;
            for (int32_t slot : slots)
            {
                // The cast gives both branches the common type Object*. With the default of -1 no
                // slot matches, so each one gets the right class.
                Object* manager = slot == wrongSlot ? static_cast<Object*>(New<UnrelatedSettings>("wrong"))
                                                    : New<StandInSettings>(GetManagerContextClassName(slot));
                // Slot 0 becomes local id 1 and slot 7 becomes local id 8.
                placements.push_back({ manager, path, slot + 1 });
            }
            WriteAndDestroy(placements);
            return path;
        }

    private:
        ManagerContext m_Saved;
    };
}

TEST_F(GlobalManagerLoading, FirstManagersFillTheirSlots)
{
    const std::string path = WriteManagers("managers-ok");
    EXPECT_EQ(std::string(LoadFirstGlobalManagers(path.c_str()).c_str()), "");
    for (int32_t slot : kFirstSlots)
    {
        Object* manager = ManagerContextGet(slot);
        ASSERT_NE(manager, nullptr) << slot;
        // The ID ties the object to this file and local id; the name, written per slot, shows that
        // no two were swapped.
        EXPECT_EQ(manager->GetInstanceID(), IDFor(path, slot + 1));
        EXPECT_STREQ(manager->GetName(), GetManagerContextClassName(slot));
    }
    // Only the first phase ran.
    EXPECT_EQ(ManagerContextGet(ManagerContext::kTimeManager), nullptr);
    EXPECT_EQ(LoadManagerFromFile(path.c_str(), ManagerContext::kAudioManager), nullptr);
}

TEST_F(GlobalManagerLoading, WrongClassStopsTheFirstPhaseNamingTheSlot)
{
    // This path was never written, so loading already fails at slot 0.
    EXPECT_EQ(std::string(LoadFirstGlobalManagers(TempPath("no-managers").c_str()).c_str()),
              "Failed to load PlayerSettings (internal index #0).\r\nMost likely data file is corrupted, or built with mismatching\r\n"
              "editor and platform support versions.");

    const std::string path = WriteManagers("managers-wrong", ManagerContext::kBuildSettings);
    EXPECT_EQ(std::string(LoadFirstGlobalManagers(path.c_str()).c_str()),
              "Failed to load BuildSettings (internal index #10).\r\nMost likely data file is corrupted, or built with mismatching\r\n"
              "editor and platform support versions.");
    EXPECT_NE(ManagerContextGet(ManagerContext::kPlayerSettings), nullptr);
    EXPECT_NE(ManagerContextGet(ManagerContext::kInputManager), nullptr);
    // Every reader takes a slot's manager as the slot's class: the failing slot
    // stays empty (its object stays loaded); the later ones were not tried.
    EXPECT_EQ(ManagerContextGet(ManagerContext::kBuildSettings), nullptr);
    EXPECT_NE(Object::IDToPointer(IDFor(path, ManagerContext::kBuildSettings + 1)), nullptr);
    EXPECT_EQ(ManagerContextGet(ManagerContext::kGraphicsSettings), nullptr);
    // TearDown only visits the slots, so an object held by none of them has to be destroyed here.
    Object::DestroyByInstanceID(IDFor(path, ManagerContext::kBuildSettings + 1));
}

TEST_F(GlobalManagerLoading, RemainingManagersThenPreloadedAndAllAssets)
{
    const std::string managers = WriteManagers("managers-all");
    ASSERT_EQ(std::string(LoadFirstGlobalManagers(managers.c_str()).c_str()), "");
    // Kept to show below that the second phase leaves a filled slot's manager in place.
    Object* input = ManagerContextGet(ManagerContext::kInputManager);

    // The preload list names an asset of a third file; the assets file holds one more object.
    const std::string assets = TempPath("managers-all.assets");
    const std::string shared = TempPath("managers-all.shared");
    StandInSettings* sharedAsset = New<StandInSettings>("shared asset");
    PreloadData* preload = New<PreloadData>("preload");
    // The ID is read here because the write below destroys the asset.
    preload->AddAsset(sharedAsset->GetInstanceID());
    // The preload list goes to local id 1 of the assets file, where the loader expects it.
    WriteAndDestroy({ { sharedAsset, shared, 5 }, { preload, assets, 1 }, { New<StandInSettings>("other asset"), assets, 2 } });

    const uint32_t everySlot = 0xFFFFFFFFu;
    EXPECT_EQ(std::string(LoadRemainingGlobalManagers(managers.c_str(), assets.c_str(), everySlot).c_str()), "");
    EXPECT_EQ(ManagerContextGet(ManagerContext::kInputManager), input);
    ASSERT_NE(ManagerContextGet(ManagerContext::kTimeManager), nullptr);
    EXPECT_STREQ(ManagerContextGet(ManagerContext::kTimeManager)->GetName(), "TimeManager");
    // Slots without a class stay empty.
    EXPECT_EQ(ManagerContextGet(ManagerContext::kAudioManager), nullptr);

    // A find sees only objects already in memory, so a hit shows that the load brought them in.
    // The shared asset is reachable only through the preload list.
    auto& map = GetInstanceIDToObjectMap();
    for (int32_t id : { IDFor(shared, 5), IDFor(assets, 1), IDFor(assets, 2) })
    {
        auto found = map.find(id);
        ASSERT_NE(found, map.end()) << id;
        // Each pass looks its ID up afresh, so changing the map here leaves no stale iterator in
        // use.
        Object::DestroyAndUnregister(static_cast<Object*>(found->value));
    }
}

// Every reader of a slot takes its manager as the slot's class.
TEST_F(GlobalManagerLoading, ARemainingManagerOfAnotherClassLeavesItsSlotEmpty)
{
    const std::string managers = WriteManagers("managers-wrong-time", ManagerContext::kTimeManager);
    ASSERT_EQ(std::string(LoadFirstGlobalManagers(managers.c_str()).c_str()), "");
    const std::string assets = TempPath("managers-wrong-time.assets");
    // Even an empty preload list has to be present, or the load would return the missing
    // PreloadData error instead.
    WriteAndDestroy({ { New<PreloadData>("preload"), assets, 1 } });

    LogCapture log;
    EXPECT_EQ(std::string(LoadRemainingGlobalManagers(managers.c_str(), assets.c_str(), 0xFFFFFFFFu).c_str()), "");
    EXPECT_EQ(ManagerContextGet(ManagerContext::kTimeManager), nullptr);
    EXPECT_TRUE(log.Contains("TimeManager (internal index #7)")) << "the dropped manager is reported";
    EXPECT_NE(ManagerContextGet(ManagerContext::kPlayerSettings), nullptr) << "the others stay";
    // If the check above failed, the slot would still point at the object destroyed next, and
    // TearDown would destroy it a second time.
    SetManagerInContext(ManagerContext::kTimeManager, nullptr);
    Object::DestroyByInstanceID(IDFor(managers, ManagerContext::kTimeManager + 1));
    Object::DestroyByInstanceID(IDFor(assets, 1));
}

TEST_F(GlobalManagerLoading, MissingPreloadDataIsReported)
{
    const std::string managers = WriteManagers("managers-nopreload");
    const std::string assets = TempPath("managers-nopreload.assets");
    // Local id 1 holds something else.
    WriteAndDestroy({ { New<StandInSettings>("not a preload list"), assets, 1 } });
    // Two ways to lack the list, a wrong class at local id 1 and a file that was never written,
    // give the same message.
    for (const std::string& assetsPath : { assets, TempPath("managers-nopreload.missing") })
    {
        EXPECT_EQ(std::string(LoadRemainingGlobalManagers(managers.c_str(), assetsPath.c_str(), 0).c_str()),
                  "PreloadData is missing. It should always be there.");
    }
    // The first case can leave this object loaded outside the slots, where TearDown doesn't reach
    // it.
    Object::DestroyByInstanceID(IDFor(assets, 1));
}
