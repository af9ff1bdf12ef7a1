/*
 * Exercises marker and category registration, event and frame callbacks, static markers, the
 * startup clock, the page allocator and the per-thread record. The registry is one process-wide
 * object: fixture tests get it created before and destroyed after their body, while the plain
 * tests that need it manage it themselves. Static markers outlive it and are taken up again at the
 * next creation. Listeners are a function plus a user pointer, mostly a local vector, so they are
 * detached before that local goes out of scope. Registering a create callback first replays what
 * already exists, which is why several tests clear their vector before acting. The racing tests
 * use new names, because a marker is created under a given key only once.
 */
#include "core/profiler/LinearPageAllocator.h"
#include "core/profiler/ProfilerCounters.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/profiler/ProfilerMarkerRegistryData.h"
#include "core/profiler/ProfilerRecorder.h"
#include "core/profiler/ProfilerTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
    // Two static markers with one key: they share an id once the registry exists.
    ProfilerMarker g_SharedFirst(kProfilerCategoryOther, "Test.SharedStatic");
    // Defined after g_SharedFirst in the same source file, so it is constructed second. The lookup
    // test depends on this order: it expects the later marker to be the one found.
    ProfilerMarker g_SharedSecond(kProfilerCategoryOther, "Test.SharedStatic");

    // Holds the marker's name as a copy, so a recorded event can be compared after the marker or
    // its listener is gone.
    struct Event
    {
        std::string marker;
        uint16_t type;
    };

    // Expects user to point to a vector of Event. It appends without a lock, so it suits only
    // markers whose events come from one thread at a time.
    void RecordEvent(const ProfilerMarker* marker, uint16_t type, uint16_t, const ProfilerMetadataItem*, void* user)
    {
        static_cast<std::vector<Event>*>(user)->push_back({ marker->name, type });
    }

    // Writes a marker as name@category, so one string comparison checks both. A marker
    // "Test.Later" in category 5 becomes "Test.Later@5".
    void RecordAnnouncement(const ProfilerMarker& marker, void* user)
    {
        static_cast<std::vector<std::string>*>(user)->push_back(std::string(marker.name) + "@" + std::to_string(marker.Category()));
    }

    // Gives each test a registry of its own. Markers made at run time go with it, but static
    // markers and the ids they were given carry over from test to test.
    class ProfilerRegistry : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Creation keeps a registry that already exists, so one left behind by an earlier test
            // would be used here with its contents.
            CreateProfilerMarkerRegistry();
            registry = GetProfilerMarkerRegistry();
            ASSERT_NE(registry, nullptr);
        }
        // Destroying without a registry does nothing, so a test may already have destroyed its
        // own.
        void TearDown() override { DestroyProfilerMarkerRegistry(); }

        // Goes stale when a test destroys the registry itself; such a test must fetch the pointer
        // again after creating a new one.
        ProfilerMarkerRegistry* registry = nullptr;
    };
}

TEST(ProfilerRegistryLifecycle, EntryPointsAreNoOpsWithoutRegistry)
{
    // The test needs to start with no registry. The assertion stops it early if one is left over,
    // as the checks below would then mean something else.
    ASSERT_EQ(GetProfilerMarkerRegistry(), nullptr);
    // The two creation calls fail differently: by name the shared invalid marker comes back, which
    // can still be used as a marker, while the script call gives null, which its caller has to
    // check.
    EXPECT_EQ(CreateMarkerByName("Anything", 1, 0), &GetInvalidProfilerMarker());
    EXPECT_EQ(CreateScriptMarker("Anything", 1, 0), nullptr);
    ProfilerFrameBoundary();

    CreateProfilerMarkerRegistry();
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    // A second creation must leave the first registry in place; replacing it would leave pointers
    // such as the one above dangling.
    CreateProfilerMarkerRegistry();
    EXPECT_EQ(GetProfilerMarkerRegistry(), registry) << "creation is idempotent";
    DestroyProfilerMarkerRegistry();
    EXPECT_EQ(GetProfilerMarkerRegistry(), nullptr);
    // Runs with nothing left to destroy and must simply return.
    DestroyProfilerMarkerRegistry();
}

TEST_F(ProfilerRegistry, BuiltInCategoriesAndDescriptions)
{
    EXPECT_STREQ(GetProfilerCategory(*registry, 0)->name, "Render");
    EXPECT_STREQ(GetProfilerCategory(*registry, 36)->name, "Debug");
    // Ids 0 to 36 are built in, 37 categories in all, so 37 is the first id without one.
    EXPECT_EQ(GetProfilerCategory(*registry, 37), nullptr);

    const ProfilerCategoryDescription lighting = GetCategoryDescription(*registry, 13);
    EXPECT_EQ(lighting.flags, 3);
    EXPECT_EQ(std::vector<uint8_t>(lighting.color, lighting.color + 4), (std::vector<uint8_t>{ 136, 40, 7, 255 }));

    // An unknown id is answered rather than refused: the id asked for is kept, and the name and
    // color are filled in as "Scripts".
    const ProfilerCategoryDescription unknown = GetCategoryDescription(*registry, 1000);
    EXPECT_EQ(unknown.id, 1000);
    EXPECT_STREQ(unknown.name, "Scripts");
    EXPECT_EQ(unknown.nameLength, 7);
    EXPECT_EQ(std::vector<uint8_t>(unknown.color, unknown.color + 4), (std::vector<uint8_t>{ 52, 136, 167, 255 }));

    // These colors come from another lookup than the descriptions above. Category 13 answers
    // differently in the two, so one cannot replace the other.
    EXPECT_EQ(GetProfilerCategoryColor(17).rgba, GetProfilerCategoryColor(0).rgba);
    EXPECT_EQ(GetProfilerCategoryColor(13).rgba, 0x646464BFu);

    std::vector<std::string> categories;
    // Kept in a variable so that registering and unregistering name the same function; the pair of
    // function and user pointer is what identifies a callback.
    auto record = [](const ProfilerCategoryInfo& category, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(category.name); };
    // Registration calls back at once for each existing category in id order, so the vector is
    // full when the call returns and ends with id 36, "Debug".
    RegisterCreateCategoryCallback(*registry, record, &categories);
    EXPECT_EQ(categories.size(), 37u);
    EXPECT_EQ(categories.back(), "Debug");
    // The registry would otherwise keep a pointer to the local vector after the test returns.
    UnregisterCreateCategoryCallback(*registry, record, &categories);
}

TEST_F(ProfilerRegistry, CategoryCallbacksRunWithoutTheCategoryLockHeld)
{
    // Plug-in code run under the read lock could block a writer on another
    // thread, and a nested read from the plug-in would then wait behind it.
    struct Probe
    {
        ProfilerMarkerRegistry* registry;
        int calls = 0;
        int writerBlocked = 0;
    } probe{ registry };
    auto tryWriter = [](const ProfilerCategoryInfo&, void* user) {
        Probe& p = *static_cast<Probe*>(user);
        ++p.calls;
        bool locked = false;
        // The attempt is made on another thread because a thread trying a lock it may itself hold
        // proves nothing about writers elsewhere.
        std::thread writer([&] {
            // Tries instead of waiting: if the lock were held during the callback, a waiting
            // writer would never finish, and the join below would hang the callback that has to
            // return first.
            locked = p.registry->categoryLock.try_lock();
            if (locked)
                p.registry->categoryLock.unlock();
        });
        // The join also makes it valid to read the plain bool the writer thread has set.
        writer.join();
        p.writerBlocked += locked ? 0 : 1;
    };
    RegisterCreateCategoryCallback(*registry, tryWriter, &probe);
    // Shows that the probe really ran for all 37 categories; without it a count of zero blocked
    // writers could come from no calls at all.
    EXPECT_EQ(probe.calls, 37);
    EXPECT_EQ(probe.writerBlocked, 0);
    UnregisterCreateCategoryCallback(*registry, tryWriter, &probe);
}

TEST_F(ProfilerRegistry, StaticMarkersWithOneKeyShareAnIdAndAreBothListed)
{
    // A static marker gets its id when a registry takes it up; from then on the id is not
    // negative.
    ASSERT_GE(g_SharedFirst.id, 0);
    EXPECT_EQ(g_SharedFirst.id, g_SharedSecond.id);
    EXPECT_EQ(FindMarker(*registry, kProfilerCategoryOther, "Test.SharedStatic"), &g_SharedSecond)
        << "the most recently constructed static marker is registered first";

    std::vector<std::string> announced;
    RegisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
    size_t listed = 0;
    // Both markers are announced although they share one id, because listeners are told of marker
    // objects, not of ids. Category "other" is 16, hence the suffix.
    for (const std::string& name : announced)
        listed += name == "Test.SharedStatic@16";
    EXPECT_EQ(listed, 2u);
    UnregisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
}

TEST_F(ProfilerRegistry, StaticMarkerConstructedLaterReusesTheIdSilently)
{
    std::vector<std::string> announced;
    RegisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
    // Drops the replay of existing markers, so that what is left comes from the two constructions
    // below.
    announced.clear();

    // Static markers live as long as the process: they stay in the static list with
    // their names. A fresh name on every run, so that a repeated run builds a new one.
    static std::deque<std::string> names;
    // The marker keeps the character pointer it is given. A deque does not move its elements when
    // it grows at the end, so pointers into earlier names stay valid, which a vector would not
    // promise. The number is the size before the push: the first run makes "Test.LateStatic0".
    names.push_back("Test.LateStatic" + std::to_string(names.size()));
    const ProfilerMarker* fresh = new ProfilerMarker(kProfilerCategoryOther, names.back().c_str());
    const ProfilerMarker* duplicate = new ProfilerMarker(kProfilerCategoryOther, names.back().c_str());
    EXPECT_EQ(duplicate->id, fresh->id);
    // Two constructions give one announcement: the second finds the key taken, reuses its id and
    // stays silent.
    EXPECT_EQ(announced, (std::vector<std::string>{ names.back() + "@16" }));
    UnregisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
}

TEST_F(ProfilerRegistry, SameNameInAnotherCategoryIsASecondMarker)
{
    ProfilerMarker* render = GetOrCreateMarker(*registry, 0, "Test.Dual", 0);
    ProfilerMarker* audio = GetOrCreateMarker(*registry, 8, "Test.Dual", 0);
    EXPECT_NE(render, audio);
    EXPECT_NE(render->id, audio->id);
    // A lookup without a category has two candidates here, and answers with the one created first.
    // Only a lookup with category 8 reaches the other.
    EXPECT_EQ(FindMarkerByName(*registry, "Test.Dual"), render);
    EXPECT_EQ(FindMarker(*registry, kProfilerCategoryAny, "Test.Dual"), render);
    EXPECT_EQ(FindMarker(*registry, 8, "Test.Dual"), audio);
    EXPECT_EQ(GetOrCreateMarker(*registry, 8, "Test.Dual", 0), audio);
    // Names match whole: "Test.Dua" is a prefix of an existing name and must not find it.
    EXPECT_EQ(FindMarkerByName(*registry, "Test.Dua"), nullptr);

    // The name is copied behind the record.
    const std::string name = "Test.Copied";
    ProfilerMarker* copied = CreateScriptMarker(core::string_ref(name.c_str(), name.size()), 1, 0);
    // The pointers must differ, since a script's string may be gone as soon as the call returns,
    // while the marker keeps its name.
    EXPECT_NE(copied->name, name.c_str());
    EXPECT_STREQ(copied->name, "Test.Copied");
    // Zero flags were asked for; the script entry point adds its own bit.
    EXPECT_EQ(copied->flags, kProfilerMarkerScriptApi);
}

// Threads that create one new marker at once share it: a listener attached to
// it sees every thread's events, and the name has one id.
TEST_F(ProfilerRegistry, ConcurrentCreationMakesOneMarkerPerName)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round)
    {
        const std::string name = "Test.RacingMarker" + std::to_string(round);
        // A countdown used as a starting gate: each thread takes one off and spins until it
        // reaches zero, so the creations below overlap instead of running one after another.
        std::atomic<int> waiting{ kThreads };
        ProfilerMarker* markers[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            // The index is captured by value because the loop changes it while the thread runs.
            // Each thread writes only its own slot of markers, so the array needs no lock.
            threads.emplace_back([&, t] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                {
                }
                markers[t] = GetOrCreateMarker(*registry, kProfilerCategoryRender, name.c_str(), 0);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 1; t < kThreads; ++t)
            ASSERT_EQ(markers[t], markers[0]) << name;
        size_t listed = 0;
        // The list is read without a lock, which is fine only because the creating threads have
        // been joined.
        for (ProfilerMarker* marker : registry->markers)
            listed += name == marker->name ? 1 : 0;
        ASSERT_EQ(listed, 1u) << name;
    }
}

TEST_F(ProfilerRegistry, RequestsToggleOnlyTheGpuBitOfAnExistingMarker)
{
    ProfilerMarker* marker = GetOrCreateMarker(*registry, 0, "Test.Gpu", kProfilerMarkerInternal);
    EXPECT_EQ(GetOrCreateMarker(*registry, 0, "Test.Gpu", kProfilerMarkerGpu), marker);
    EXPECT_EQ(marker->flags, kProfilerMarkerInternal | kProfilerMarkerGpu);
    // Asking without the GPU bit clears it, but the internal bit stays although this request does
    // not name it either: only the GPU bit follows the latest request.
    GetOrCreateMarker(*registry, 0, "Test.Gpu", 0);
    EXPECT_EQ(marker->flags, kProfilerMarkerInternal);
}

// Lookups run on many threads while others define a placeholder or switch the
// GPU bit of the same marker: the flags must be read beside those writes. One
// thread asks for a counter of the name, which defines the placeholder or
// stands beside the marker another thread defined.
TEST_F(ProfilerRegistry, ConcurrentLookupsThatChangeAMarkersFlags)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round)
    {
        const std::string name = "Test.RacingFlags" + std::to_string(round);
        ProfilerMarker* placeholder = GetOrCreateMarker(*registry, kProfilerCategoryRender, name.c_str(), kProfilerMarkerPlaceholder);
        std::atomic<int> waiting{ kThreads };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                {
                }
                if (t == 0)
                {
                    // Only non-null is checked, because the result depends on the race: this
                    // thread either defines the placeholder as a counter, or comes too late and
                    // gets a separate marker.
                    EXPECT_NE(GetOrCreateCounterMarker(kProfilerCategoryRender, name.c_str(), 0, 4, 3), nullptr);
                    return;
                }
                for (int i = 0; i < 50; ++i)
                {
                    // Neighboring threads ask for opposite settings in the same step: at i = 0
                    // thread 1 wants the GPU bit and thread 2 does not, so the flag keeps changing
                    // under the others' reads.
                    const uint16_t flags = (t + i) % 2 != 0 ? kProfilerMarkerGpu : 0;
                    EXPECT_EQ(GetOrCreateMarker(*registry, kProfilerCategoryRender, name.c_str(), flags), placeholder);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(placeholder->flags & kProfilerMarkerPlaceholder, 0) << name;
    }
}

TEST_F(ProfilerRegistry, PlaceholderIsAnnouncedOnceWhenDefined)
{
    std::vector<std::string> announced;
    RegisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
    announced.clear();

    ProfilerMarker* placeholder = GetOrCreateMarker(*registry, 1, "Test.Later", kProfilerMarkerPlaceholder);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(GetOrCreateMarker(*registry, 1, "Test.Later", kProfilerMarkerPlaceholder), placeholder) << "a pure lookup";

    // The request names category 5 while the placeholder was made in category 1. A placeholder is
    // matched by name and takes over the category of the request that defines it.
    EXPECT_EQ(GetOrCreateMarker(*registry, 5, "Test.Later", 0), placeholder);
    EXPECT_EQ(placeholder->Category(), 5);
    EXPECT_EQ(placeholder->flags, 0);
    EXPECT_EQ(GetOrCreateMarker(*registry, 5, "Test.Later", 0), placeholder);
    // Five requests lead to one entry: making and looking up the placeholder are silent, defining
    // it announces it, and the repeated request finds it already defined.
    EXPECT_EQ(announced, (std::vector<std::string>{ "Test.Later@5" }));

    // A newly registered callback is replayed every marker, placeholders included.
    GetOrCreateMarker(*registry, 1, "Test.StillPlaceholder", kProfilerMarkerPlaceholder);
    std::vector<std::string> replayed;
    RegisterCreateMarkerCallback(*registry, &RecordAnnouncement, &replayed);
    EXPECT_NE(std::find(replayed.begin(), replayed.end(), "Test.StillPlaceholder@1"), replayed.end());
    EXPECT_NE(std::find(replayed.begin(), replayed.end(), "Main Thread@24"), replayed.end());
    UnregisterCreateMarkerCallback(*registry, &RecordAnnouncement, &replayed);
    UnregisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
}

TEST_F(ProfilerRegistry, MetadataSlotsFillTheGapAndAnnounceAgain)
{
    ProfilerMarker* marker = GetOrCreateMarker(*registry, 1, "Test.Meta", 0);
    std::vector<std::string> announced;
    RegisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
    announced.clear();

    // Slot 2 is set on a marker that has none, so slots 0 and 1 are made as well, with empty names
    // and type 0. The descriptors form a linked list whose position is the slot number, so a gap
    // cannot be left out.
    SetMarkerMetadata(*registry, marker, 2, "bytes", 4, 2);
    ASSERT_NE(marker->Metadata(), nullptr);
    EXPECT_STREQ(marker->Metadata()->name, "");
    EXPECT_EQ(marker->Metadata()->dataType, 0);
    ASSERT_NE(marker->Metadata()->next, nullptr);
    // Kept to compare addresses later: setting slot 0 must leave this very descriptor in the
    // chain, not an equal copy.
    const ProfilerMarkerMetadataDesc* third = marker->Metadata()->next->next;
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(third->name, "bytes");
    EXPECT_EQ(third->unit, 2);
    EXPECT_EQ(announced, (std::vector<std::string>{ "Test.Meta@1" }));

    SetMarkerMetadata(*registry, marker, 0, "count", 3, 3);
    EXPECT_STREQ(marker->Metadata()->name, "count");
    ASSERT_NE(marker->Metadata()->next, nullptr);
    EXPECT_EQ(marker->Metadata()->next->next, third) << "the descriptors behind a replaced slot stay";
    UnregisterCreateMarkerCallback(*registry, &RecordAnnouncement, &announced);
}

namespace
{
    // Lists descriptor names in chain order, so an element's index is its slot. A marker with only
    // slot 1 set to "extra" gives an empty name followed by "extra".
    std::vector<std::string> MetadataNames(const ProfilerMarker* marker)
    {
        std::vector<std::string> names;
        for (const ProfilerMarkerMetadataDesc* desc = marker->Metadata(); desc != nullptr; desc = desc->next)
            names.push_back(desc->name);
        return names;
    }
}

TEST_F(ProfilerRegistry, ReplacingAMetadataSlotKeepsTheOthers)
{
    const struct
    {
        uint32_t slot;
        std::vector<std::string> expected;
    } cases[] = {
        { 0, { "new", "b", "c" } },
        { 1, { "a", "new", "c" } },
        { 2, { "a", "b", "new" } },
    };
    for (const auto& c : cases)
    {
        const std::string name = "Test.Replace" + std::to_string(c.slot);
        ProfilerMarker* marker = GetOrCreateMarker(*registry, 1, name.c_str(), 0);
        // Filled from the back: this call creates all three slots, and the next two replace the
        // empty ones in front. The chain is then a, b, c, and the case replaces one of them.
        SetMarkerMetadata(*registry, marker, 2, "c", 1, 1);
        SetMarkerMetadata(*registry, marker, 1, "b", 1, 1);
        SetMarkerMetadata(*registry, marker, 0, "a", 1, 1);
        SetMarkerMetadata(*registry, marker, c.slot, "new", 2, 2);
        EXPECT_EQ(MetadataNames(marker), c.expected) << "slot " << c.slot;
    }
}

TEST_F(ProfilerRegistry, DefiningAPlaceholderCounterKeepsItsMetadata)
{
    ProfilerMarker* placeholder = GetOrCreateMarker(*registry, 1, "Test.LaterCounter", kProfilerMarkerPlaceholder);
    // Leaves slot 0 as an empty filler, the slot a counter uses for its own type and unit.
    SetMarkerMetadata(*registry, placeholder, 1, "extra", 4, 2);

    // Defining the counter writes type 5 and unit 3 into slot 0 and must keep the chain behind it,
    // or "extra" would be lost.
    ASSERT_EQ(GetOrCreateCounterMarker(1, "Test.LaterCounter", 0, 5, 3), placeholder);
    ASSERT_NE(placeholder->Metadata(), nullptr);
    EXPECT_EQ(placeholder->Metadata()->dataType, 5);
    EXPECT_EQ(placeholder->Metadata()->unit, 3);
    EXPECT_EQ(MetadataNames(placeholder), (std::vector<std::string>{ "", "extra" }));
}

TEST_F(ProfilerRegistry, DefinedPlaceholderIsKeyedByItsNewCategory)
{
    ProfilerMarker* placeholder = GetOrCreateMarker(*registry, 1, "Test.Moved", kProfilerMarkerPlaceholder);
    ASSERT_EQ(GetOrCreateMarker(*registry, 5, "Test.Moved", 0), placeholder);

    EXPECT_EQ(FindMarker(*registry, 5, "Test.Moved"), placeholder);
    // The old key must stop matching; otherwise the next request in category 1 would receive the
    // marker that now belongs to category 5.
    EXPECT_EQ(FindMarker(*registry, 1, "Test.Moved"), nullptr);

    // A marker asked for later under the old category is a marker of its own, found by that key.
    ProfilerMarker* other = GetOrCreateMarker(*registry, 1, "Test.Moved", 0);
    EXPECT_NE(other, placeholder);
    EXPECT_EQ(other->Category(), 1);
    EXPECT_EQ(FindMarker(*registry, 1, "Test.Moved"), other);
    EXPECT_EQ(FindMarker(*registry, 5, "Test.Moved"), placeholder);
}

TEST_F(ProfilerRegistry, EventsReachAttachedNodesOnlyNewestFirst)
{
    ProfilerMarker* marker = GetOrCreateMarker(*registry, 1, "Test.Events", 0);
    // With no node attached these two events reach nobody, so the counts below start from the
    // scope's events.
    marker->Begin();
    marker->End();

    std::vector<Event> first;
    std::vector<Event> second;
    ProfilerMarkerEventCallbackNode a{ &RecordEvent, &first };
    ProfilerMarkerEventCallbackNode b{ &RecordEvent, &second };
    // Nodes are linked in place and belong to the caller, here the stack, so both are removed
    // before the test ends. New nodes go to the head, which makes b the first in the chain.
    AddMarkerEventCallback(*registry, &a, marker->callbacks);
    AddMarkerEventCallback(*registry, &b, marker->callbacks);
    {
        // The scope emits a begin when constructed and an end when the block closes, so each
        // listener gets two events.
        ProfilerMarkerScope scope(*marker);
    }
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].type, kProfilerMarkerEventBegin);
    EXPECT_EQ(first[1].type, kProfilerMarkerEventEnd);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(marker->callbacks.load(), &b);

    RemoveMarkerEventCallback(*registry, &b, marker->callbacks);
    uint64_t value = 5;
    // The fourth field is the size of the data in bytes and has to match the 8-byte value it
    // points to.
    const ProfilerMetadataItem item{ 4, 0, 0, 8, &value };
    EmitMarkerEvent(marker, kProfilerMarkerEventSingleSample, 1, &item);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second.size(), 2u);
    RemoveMarkerEventCallback(*registry, &a, marker->callbacks);
    EXPECT_FALSE(marker->HasListeners());
}

TEST_F(ProfilerRegistry, FrameBoundaryCallsFrameCallbacksThenEndsAndBeginsMainThread)
{
    std::vector<Event> events;
    auto frame = [](void* user) { static_cast<std::vector<Event>*>(user)->push_back({ "frame", 9 }); };
    RegisterFrameCallback(*registry, frame, &events);
    ProfilerMarkerEventCallbackNode node{ &RecordEvent, &events };
    // The main-thread marker is static and outlives both this test and its registry, so a node
    // left on it would dangle.
    AddMarkerEventCallback(*registry, &node, GetMainThreadProfilerMarker().callbacks);

    ProfilerFrameBoundary();
    // One boundary gives three entries in a fixed order: the frame callback, the end of the old
    // frame, the begin of the new one.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].marker, "frame");
    EXPECT_EQ(events[1].marker, "Main Thread");
    EXPECT_EQ(events[1].type, kProfilerMarkerEventEnd);
    EXPECT_EQ(events[2].type, kProfilerMarkerEventBegin);

    RemoveMarkerEventCallback(*registry, &node, GetMainThreadProfilerMarker().callbacks);
    UnregisterFrameCallback(*registry, frame, &events);
    // A second removal of the same callback finds nothing and must do no harm.
    UnregisterFrameCallback(*registry, frame, &events);
    ProfilerFrameBoundary();
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(ProfilerRegistry, StaticMarkersKeepTheirIdsAfterDestruction)
{
    const int32_t id = GetMainThreadProfilerMarker().id;
    ASSERT_GE(id, 0);
    DestroyProfilerMarkerRegistry();
    EXPECT_EQ(GetMainThreadProfilerMarker().id, id);
    // The test destroyed the fixture's registry, so it makes a new one and refreshes the pointer,
    // which would otherwise refer to freed memory.
    CreateProfilerMarkerRegistry();
    registry = GetProfilerMarkerRegistry();
}

// Function-local static markers are built on first use, on whichever thread gets
// there: none may be lost from the static list, which every registry creation walks.
TEST(ProfilerStaticMarkers, MarkersBuiltOnSeveralThreadsAtOnceAreAllListed)
{
    constexpr int kThreads = 4;
    constexpr int kMarkersPerThread = 500;
    const char* const name = "Test.BuiltOnManyThreads";
    // Earlier runs in this process left their markers in the list.
    const auto countListed = [name] {
        // Counts list entries by name, not ids: the markers built below all share one key, so a
        // lost entry would show up only here.
        int listed = 0;
        for (const ProfilerMarker* marker = GetStaticMarkerListHead(); marker != nullptr; marker = marker->nextStatic)
            listed += std::strcmp(marker->name, name) == 0;
        return listed;
    };
    const int before = countListed();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([name] {
            // Static markers live as long as the process: the list keeps them.
            for (int i = 0; i < kMarkersPerThread; ++i)
                new ProfilerMarker(kProfilerCategoryOther, name);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads times 500 markers is 2000 new entries. Two constructors that read the same list
    // head without care would drop one of them.
    EXPECT_EQ(countListed() - before, kThreads * kMarkersPerThread);
}

// A marker built while the registry is being created is either walked by the
// creation or registers itself, never both: a listener is told of it once.
TEST(ProfilerStaticMarkers, MarkersBuiltWhileTheRegistryIsCreatedAreListedOnce)
{
    constexpr int kRounds = 20;
    constexpr int kThreads = 4;
    constexpr int kMarkersPerThread = 100;
    // Remembered so that the registry's presence can be restored at the end, since this test has
    // to start from none.
    const bool hadRegistry = GetProfilerMarkerRegistry() != nullptr;
    DestroyProfilerMarkerRegistry();
    // One name per marker, so that no two share an id; static markers keep their names for good.
    static std::deque<std::string> names;
    // Names of earlier runs stay in the deque, so this run's names begin at this offset while
    // built starts at zero.
    const size_t first = names.size();
    // 20 rounds of 4 threads with 100 markers make 8000. All names are added before any thread
    // starts, so the threads only read the deque.
    constexpr size_t kMarkers = size_t(kRounds) * kThreads * kMarkersPerThread;
    for (size_t i = 0; i < kMarkers; ++i)
        names.push_back("Test.BuiltDuringCreation" + std::to_string(first + i));
    std::vector<ProfilerMarker*> built(kMarkers);
    for (int round = 0; round < kRounds; ++round)
    {
        std::atomic<bool> start{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, round, t] {
                while (!start.load())
                    std::this_thread::yield();
                for (int i = 0; i < kMarkersPerThread; ++i)
                {
                    // Gives each round and thread a range of its own, so no two threads write one
                    // slot. Round 2, thread 3, i = 5 gives (2 * 4 + 3) * 100 + 5 = 1105.
                    const size_t index = (size_t(round) * kThreads + t) * kMarkersPerThread + i;
                    built[index] = new ProfilerMarker(kProfilerCategoryOther, names[first + index].c_str());
                }
            });
        }
        // The threads are released just before the creation, so that some constructors run before
        // its walk of the static list, some during it and some after.
        start.store(true);
        CreateProfilerMarkerRegistry();
        for (std::thread& thread : threads)
            thread.join();

        ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
        using Announcements = std::unordered_map<const ProfilerMarker*, int>;
        Announcements announced;
        const auto count = [](const ProfilerMarker& marker, void* user) { ++(*static_cast<Announcements*>(user))[&marker]; };
        RegisterCreateMarkerCallback(*registry, count, &announced);
        // The replay is complete when registration returns, so the callback can be removed at
        // once.
        UnregisterCreateMarkerCallback(*registry, count, &announced);
        // Covers earlier rounds too, since their static markers are taken up again by each new
        // registry: after round 2 that is 3 * 400 = 1200 markers.
        const size_t end = size_t(round + 1) * kThreads * kMarkersPerThread;
        int wrong = 0;
        // Indexing the map adds a zero for a marker that was never announced, so a missing marker
        // counts as wrong just like one announced twice.
        for (size_t i = 0; i < end; ++i)
            wrong += announced[built[i]] != 1 || FindMarker(*registry, kProfilerCategoryOther, names[first + i].c_str()) != built[i];
        EXPECT_EQ(wrong, 0) << "round " << round;
        DestroyProfilerMarkerRegistry();
    }
    if (hadRegistry)
        CreateProfilerMarkerRegistry();
}

TEST(ProfilerTime, SecondsSinceStartupNeverGoesBack)
{
    const double first = SecondsSinceStartup();
    const double second = SecondsSinceStartup();
    // Equal readings are allowed: two calls may fall within one step of the clock.
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
}

TEST(LinearPageAllocator, BumpsWithinPagesAndGivesLargeRequestsTheirOwnPage)
{
    LinearPageAllocator allocator(1024, MemLabelIdentifier::Profiler);
    char* a = static_cast<char*>(allocator.Allocate(10, 8));
    char* b = static_cast<char*>(allocator.Allocate(8, 8));
    EXPECT_EQ(b, a + 16) << "the second request is aligned up to 8";
    EXPECT_EQ(allocator.pageCount(), 1u);

    allocator.Allocate(5000, 8);
    EXPECT_EQ(allocator.pageCount(), 2u);
    allocator.Allocate(1000, 8);
    EXPECT_EQ(allocator.pageCount(), 3u) << "no room left in the large page";

    // Drops the later pages but keeps the first, so the next request gets the same address as a.
    // Blocks handed out earlier must not be used after this.
    allocator.Reset();
    EXPECT_EQ(allocator.pageCount(), 1u);
    EXPECT_EQ(allocator.Allocate(10, 8), a) << "reset rewinds the first page";
}

TEST(LinearPageAllocator, RequestsThatOpenAPageKeepTheirAlignment)
{
    LinearPageAllocator allocator(1024, MemLabelIdentifier::Profiler);
    struct Request
    {
        size_t size;
        size_t alignment;
    };
    // Each request overflows the page before it: 1000 bytes fill a page, 5000 get their own.
    const Request requests[] = { { 1000, 8 }, { 1000, 64 }, { 1000, 256 }, { 5000, 128 }, { 1000, 4096 }, { 5000, 4096 } };
    for (const Request& request : requests)
    {
        const size_t before = allocator.pageCount();
        auto* block = static_cast<char*>(allocator.Allocate(request.size, request.alignment));
        EXPECT_EQ(allocator.pageCount(), before + 1);
        // Some alignments exceed the 1024-byte page size, so a new page needs room for the padding
        // in front of the block as well as for the block.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % request.alignment, 0u) << request.size << " bytes aligned to " << request.alignment;
        // Writes the whole block, so a page opened too small for size plus padding shows up as an
        // overrun in a memory-checking build.
        std::memset(block, 1, request.size);
    }
}

TEST(ProfilerThreadRecord, EmissionSwitchReachesOnlyTheCallingThreadsRecord)
{
    SetThreadProfilingEnabled(false); // no record yet: nothing to write
    ProfilerThreadRecord record{0};
    SetProfilerThreadRecord(&record);
    SetThreadProfilingEnabled(false);
    EXPECT_EQ(record.emissionDisabled, 1);

    // Starts as a non-null value, so finding null afterwards proves that the other thread wrote it
    // and had no record of its own.
    ProfilerThreadRecord* seenByOtherThread = &record;
    std::thread([&] {
        seenByOtherThread = GetProfilerThreadRecord();
        // Must change nothing: this thread has no record, and the main thread's switch has to stay
        // off.
        SetThreadProfilingEnabled(true);
    }).join();
    EXPECT_EQ(seenByOtherThread, nullptr);
    EXPECT_EQ(record.emissionDisabled, 1);

    SetThreadProfilingEnabled(true);
    EXPECT_EQ(record.emissionDisabled, 0);
    // The record lives on this stack, and the thread would otherwise keep pointing to it after the
    // test.
    SetProfilerThreadRecord(nullptr);
}

namespace
{
    // Frame callbacks that change the list they are called from.
    struct FrameListener
    {
        ProfilerMarkerRegistry* registry;
        std::vector<int>* calls;
        int id;
        bool unregisterSelf;
        // Registered once, on this listener's first call, and then set to null.
        FrameListener* registerOther;
    };

    void OnFrame(void* user)
    {
        auto& listener = *static_cast<FrameListener*>(user);
        // Logged before the list is changed, so the order in calls is the order in which the pass
        // reached the listeners.
        listener.calls->push_back(listener.id);
        if (listener.unregisterSelf)
            UnregisterFrameCallback(*listener.registry, &OnFrame, &listener);
        if (listener.registerOther != nullptr)
        {
            // The exchange clears the field as it reads it, so a later frame does not register the
            // listener again.
            RegisterFrameCallback(*listener.registry, &OnFrame, std::exchange(listener.registerOther, nullptr));
            // Enough further entries that the list must grow while it is walked.
            for (int i = 0; i < 64; ++i)
                RegisterFrameCallback(*listener.registry, &OnFrame, nullptr);
            // These entries must be gone before this call returns: the pass also runs entries
            // added during it, and OnFrame would dereference their null user pointer.
            for (int i = 0; i < 64; ++i)
                UnregisterFrameCallback(*listener.registry, &OnFrame, nullptr);
        }
    }

    // Leaves once the marker it waits for is announced.
    struct AnnouncementListener
    {
        ProfilerMarkerRegistry* registry;
        const char* awaited;
        // Goes past 1 only if the callback is still called after it has removed itself.
        int announcements = 0;
    };

    void AwaitAnnouncement(const ProfilerMarker& marker, void* user)
    {
        auto& listener = *static_cast<AnnouncementListener*>(user);
        if (std::strcmp(marker.name, listener.awaited) != 0)
            return;
        ++listener.announcements;
        // Removes itself while the announcement is still going through the list; listeners behind
        // it must still be told.
        UnregisterCreateMarkerCallback(*listener.registry, &AwaitAnnouncement, &listener);
    }
}

TEST_F(ProfilerRegistry, CallbacksThatChangeTheirListWhileCalledKeepTheOthersCalledOnce)
{
    std::vector<int> calls;
    FrameListener late{ registry, &calls, 4, true, nullptr };
    FrameListener once{ registry, &calls, 1, true, nullptr };
    FrameListener adder{ registry, &calls, 2, false, &late };
    FrameListener stays{ registry, &calls, 3, false, nullptr };
    // The order of registration is the order of the calls, so the entry that removes itself comes
    // first, where a careless removal would skip its neighbor.
    for (FrameListener* listener : { &once, &adder, &stays })
        RegisterFrameCallback(*registry, &OnFrame, listener);

    // First pass: 1 logs and leaves, 2 logs and appends listener 4, 3 logs, then 4 logs and
    // leaves. That leaves 2 and 3 for the second pass.
    ProfilerFrameTick();
    EXPECT_EQ(calls, (std::vector<int>{ 1, 2, 3, 4 })) << "an entry added during the pass runs in it; none is skipped or repeated";
    calls.clear();
    ProfilerFrameTick();
    EXPECT_EQ(calls, (std::vector<int>{ 2, 3 }));
    UnregisterFrameCallback(*registry, &OnFrame, &adder);
    UnregisterFrameCallback(*registry, &OnFrame, &stays);

    // A one-shot create-marker listener between two lasting ones.
    std::vector<std::string> before, after;
    AnnouncementListener oneShot{ registry, "Test.AnnouncedToAll" };
    RegisterCreateMarkerCallback(*registry, &RecordAnnouncement, &before);
    RegisterCreateMarkerCallback(*registry, &AwaitAnnouncement, &oneShot);
    RegisterCreateMarkerCallback(*registry, &RecordAnnouncement, &after);
    // Both lasting listeners were sent a replay when they registered; it is dropped so that the
    // two new markers stand alone.
    before.clear();
    after.clear();
    GetOrCreateMarker(*registry, kProfilerCategoryOther, "Test.AnnouncedToAll", 0);
    // The one-shot listener has left by now, so this second marker reaches only the two lasting
    // ones.
    GetOrCreateMarker(*registry, kProfilerCategoryOther, "Test.AnnouncedAgain", 0);
    EXPECT_EQ(oneShot.announcements, 1);
    const std::string suffix = "@" + std::to_string(kProfilerCategoryOther);
    EXPECT_EQ(before, (std::vector<std::string>{ "Test.AnnouncedToAll" + suffix, "Test.AnnouncedAgain" + suffix }));
    EXPECT_EQ(after, before);
    UnregisterCreateMarkerCallback(*registry, &RecordAnnouncement, &before);
    UnregisterCreateMarkerCallback(*registry, &RecordAnnouncement, &after);
}
