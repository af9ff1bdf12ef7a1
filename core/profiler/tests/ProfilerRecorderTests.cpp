#include "core/memory/MemoryManager.h"
#include "core/memory/MemorySetup.h"
#include "core/profiler/ProfilerCounters.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/profiler/ProfilerMarkerRegistryData.h"
#include "core/profiler/ProfilerRecorder.h"
#include "core/threads/ThreadSanitizerSupport.h"
#include "core/utilities/InitializeAndCleanup.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    class ProfilerRecorders : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            CreateProfilerMarkerRegistry();
            registry = GetProfilerMarkerRegistry();
        }
        void TearDown() override { DestroyProfilerMarkerRegistry(); }

        ProfilerMarker* Marker(const char* name, uint16_t flags = 0) { return GetOrCreateMarker(*registry, 1, name, flags); }

        static intptr_t Handle(ProfilerMarker* marker) { return reinterpret_cast<intptr_t>(marker); }

        static void Sample(ProfilerMarker* marker, uint64_t value)
        {
            const ProfilerMetadataItem item{ 4, 0, 0, 8, &value };
            marker->Emit(kProfilerMarkerEventSingleSample, 1, &item);
        }

        ProfilerMarkerRegistry* registry = nullptr;
    };

    ProfilerCounterDefinition CounterDefinition(const char* name, uint16_t counterFlags = 0, uint8_t dataType = 4)
    {
        return { 1, name, 0, dataType, 3, 8, counterFlags };
    }

    // The calling process's virtual size, as the address-space limit counts it.
    uint64_t CurrentAddressSpaceBytes()
    {
        unsigned long long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r"))
        {
            if (std::fscanf(statm, "%llu", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    }

    // A plain static marker: its link word holds the static list, not a counter.
    ProfilerMarker g_PlainStatic(1, "Test.PlainStatic");
    ProfilerMarker g_PlainStaticLater(1, "Test.PlainStaticLater");

    // Waits until `counter` reaches `target`: a short spin keeps two threads
    // that arrive together in step, then it sleeps, which on a loaded machine
    // lets the awaited thread have the core and wakes this one soon after.
    void WaitFor(std::atomic<int>& counter, int target)
    {
        for (int spins = 0; spins < 2000; ++spins)
            if (counter.load() >= target)
                return;
        for (int seen = counter.load(); seen < target; seen = counter.load())
            counter.wait(seen);
    }

    void Raise(std::atomic<int>& counter, int value = 1)
    {
        counter.fetch_add(value);
        counter.notify_all();
    }

    // Runs `action(owner)` for owners 0 and 1 on two threads at once, round after
    // round: `before(round)` runs first on the calling thread, and `after(round)`
    // once both actions are done, ending the rounds early when it answers false.
    // Both threads serve every round: a thread started per round costs far more
    // than the race it is there for.
    void OnTwoThreadsAtOnce(int rounds, const std::function<void(int round)>& before, const std::function<void(int owner)>& action,
                            const std::function<bool(int round)>& after)
    {
        std::atomic<int> released{0}; // rounds the threads may run; past `rounds` ends them
        std::atomic<int> arrived{0};
        std::atomic<int> finished{0};
        auto run = [&](int owner) {
            for (int round = 1;; ++round)
            {
                WaitFor(released, round);
                if (released.load() > rounds)
                    return;
                Raise(arrived);
                WaitFor(arrived, 2 * round);
                action(owner);
                Raise(finished);
            }
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        for (int round = 1; round <= rounds; ++round)
        {
            before(round - 1);
            Raise(released);
            WaitFor(finished, 2 * round);
            if (!after(round - 1))
                break;
        }
        Raise(released, rounds + 1);
        first.join();
        second.join();
    }

    int g_Activations = 0;
    int g_Deactivations = 0;
}

TEST_F(ProfilerRecorders, PlainMarkersNeedSummingOrABoundThread)
{
    const char* message = nullptr;
    ProfilerMarker* plain = Marker("Test.Plain");
    EXPECT_EQ(CreateRecorderForMarker(Handle(plain), 4, 0, &message), nullptr);
    EXPECT_STREQ(message, "ProfilerRecorder can collect samples from ProfilerMarkers only with SumAllSamplesInFrame or CollectOnlyOnCurrentThread flags");
    EXPECT_EQ(CreateRecorderForMarker(-1, 4, 0, &message), nullptr);

    message = nullptr;
    NativeProfilerRecorder* summed = CreateRecorderForMarker(Handle(plain), 4, kRecorderSumAllSamplesInFrame, &message);
    NativeProfilerRecorder* bound = CreateRecorderForMarker(Handle(plain), 4, kRecorderOptionCollectOnlyOnCurrentThread, &message);
    NativeProfilerRecorder* onPlaceholder = CreateRecorderForMarker(Handle(Marker("Test.Placeholder", kProfilerMarkerPlaceholder)), 4, 0, &message);
    ProfilerMarker* counterMarker = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.RefusalCounter"), nullptr, nullptr, nullptr, &counterMarker);
    NativeProfilerRecorder* onCounter = CreateRecorderForMarker(Handle(counterMarker), 4, 0, &message);
    EXPECT_EQ(message, nullptr);
    for (NativeProfilerRecorder* recorder : { summed, bound, onPlaceholder, onCounter })
        ASSERT_NE(recorder, nullptr);
    EXPECT_FALSE(IsRecorderValid(onPlaceholder));
    EXPECT_TRUE(IsRecorderValid(onCounter));
}

TEST_F(ProfilerRecorders, CapacityBeyondPhysicalMemoryIsRefused)
{
    // A script's capacity is unchecked: one whose samples outgrow the device is
    // refused instead of taking all memory or aborting on the allocation.
    SetPhysicalMemoryMBForTests(1);
    const uint32_t fitting = (1u << 20) / sizeof(ProfilerRecorderSample);
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.CapacityCounter"), nullptr, nullptr, nullptr, &counter);
    const struct
    {
        uint32_t capacity;
        uint32_t options;
        bool created;
    } cases[] = {
        { fitting, 0, true },
        { fitting + 1, 0, false },
        { fitting + 1, kRecorderShareable, false },
        { fitting + 1, kRecorderOptionStartImmediately, false },
    };
    for (const auto& c : cases)
    {
        NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(counter), c.capacity, c.options, nullptr);
        EXPECT_EQ(recorder != nullptr, c.created) << c.capacity << " options " << c.options;
        if (recorder != nullptr)
        {
            EXPECT_EQ(recorder->capacity(), c.capacity);
            ReleaseRecorder(recorder);
        }
    }
    EXPECT_FALSE(counter->HasListeners());
    SetPhysicalMemoryMBForTests(0);
    ProfilerFrameTick();
}

using ProfilerRecordersDeathTest = ProfilerRecorders;

// A capacity within the device's memory may still not get its samples: with the
// engine's allocators set up, the refused block gives no recorder instead of
// stopping the player.
TEST_F(ProfilerRecordersDeathTest, CapacityWhoseSamplesAreRefusedGivesNoRecorder)
{
    // The address sanitizer of this program answers a refused block with null;
    // the thread sanitizer's allocator stops the process instead.
    if (kThreadSanitizerBuild)
        GTEST_SKIP() << "the thread sanitizer's allocator stops on a refused block";
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.RefusedSamples"), nullptr, nullptr, nullptr, &counter);
    const uint32_t capacity = (1u << 30) / sizeof(ProfilerRecorderSample);
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            // Leaves the child 256 MiB more address space than it holds, far less than the samples.
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = CurrentAddressSpaceBytes() + (256u << 20);
            setrlimit(RLIMIT_AS, &limit);
            SetPhysicalMemoryMBForTests(64u << 10);
            NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(counter), capacity, 0, nullptr);
            std::_Exit(recorder == nullptr && !counter->HasListeners() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfilerRecorders, EqualShareableRequestsShareOneRecorder)
{
    ProfilerMarker* marker = Marker("Test.Shared");
    const uint32_t options = kRecorderShareable | kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately;
    NativeProfilerRecorder* first = CreateRecorderForMarker(Handle(marker), 8, options, nullptr);
    NativeProfilerRecorder* second = CreateRecorderForMarker(Handle(marker), 8, options, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->referenceCount.load(), 2);
    NativeProfilerRecorder* larger = CreateRecorderForMarker(Handle(marker), 16, options, nullptr);
    EXPECT_NE(larger, first) << "another capacity is another recorder";
    ReleaseRecorder(larger);

    ReleaseRecorder(first);
    EXPECT_TRUE(first->IsRunning());
    EXPECT_TRUE(marker->HasListeners());
    ReleaseRecorder(first);
    EXPECT_FALSE(marker->HasListeners());
    ProfilerFrameTick();
}

TEST_F(ProfilerRecorders, SampleArrayWrapsOrDropsWhenFull)
{
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.Samples"), nullptr, nullptr, nullptr, &counter);

    NativeProfilerRecorder* single = GetOrCreateRecorder(counter, 1, kRecorderWrapAround);
    NativeProfilerRecorder* dropping = GetOrCreateRecorder(counter, 2, 0);
    StartRecorder(single);
    StartRecorder(dropping);
    for (uint64_t value : { 10, 20, 30 })
        Sample(counter, value);

    EXPECT_EQ(single->writeIndex.load(), 1u);
    EXPECT_EQ(single->wrapped, 1);
    EXPECT_EQ(single->samples[0].value, 30u);
    EXPECT_EQ(GetRecorderLastValue(single), 30);

    EXPECT_EQ(dropping->samples[0].value, 10u);
    EXPECT_EQ(dropping->samples[1].value, 20u);
    EXPECT_EQ(GetRecorderLastValue(dropping), 20) << "later samples are dropped";

    ResetRecorder(dropping);
    EXPECT_EQ(GetRecorderLastValue(dropping), 0);
    EXPECT_FALSE(dropping->IsRunning());

    NativeProfilerRecorder* ring = GetOrCreateRecorder(counter, 3, kRecorderWrapAround);
    StartRecorder(ring);
    for (uint64_t value = 1; value <= 7; ++value)
        Sample(counter, value);
    EXPECT_EQ(ring->samples[0].value, 7u);
    EXPECT_EQ(ring->samples[1].value, 5u);
    EXPECT_EQ(ring->samples[2].value, 6u);
    EXPECT_EQ(GetRecorderLastValue(ring), 7);
}

TEST_F(ProfilerRecorders, SumRecorderClosesOpenSamplesAtTheFrameEnd)
{
    ProfilerMarker* marker = Marker("Test.SumAcrossFrames");
    NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(marker), 4, kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately, nullptr);
    marker->Begin();
    marker->End();
    marker->Begin();
    ProfilerFrameTick();
    marker->End();
    ProfilerFrameTick();

    ASSERT_EQ(recorder->writeIndex.load(), 2u);
    EXPECT_EQ(recorder->samples[0].count, 2u);
    EXPECT_LT(recorder->samples[0].value, 60ull * 1000000000ull) << "a duration, not a raw timestamp";
    EXPECT_EQ(recorder->samples[1].count, 0u) << "the end of the open sample is ignored";
    EXPECT_EQ(recorder->samples[1].value, 0u);
}

TEST_F(ProfilerRecorders, ThreadBoundRecorderTimesTheOuterPairOnItsThreadOnly)
{
    ProfilerMarker* marker = Marker("Test.Nested");
    NativeProfilerRecorder* recorder = CreateRecorderForMarker(
        Handle(marker), 4, kRecorderOptionCollectOnlyOnCurrentThread | kRecorderOptionStartImmediately | kRecorderCollectStartTimestamp, nullptr);
    marker->Begin();
    marker->Begin();
    marker->End();
    marker->End();
    std::thread([marker] {
        marker->Begin();
        marker->End();
    }).join();

    ASSERT_EQ(recorder->writeIndex.load(), 1u);
    EXPECT_EQ(recorder->samples[0].count, 1u);
    EXPECT_LT(recorder->samples[0].value, 60ull * 1000000000ull);
    EXPECT_NE(recorder->samples[0].startTimestamp, 0u);

    ControlRecorder(recorder, kRecorderControlAcceptAllThreads);
    marker->End();
    EXPECT_EQ(recorder->writeIndex.load(), 1u) << "an end without begin is ignored";
}

// A GPU pair left open has no GPU time to be closed with: its sample is left
// empty, and the pairs after a restart are recorded all the same.
TEST_F(ProfilerRecorders, ThreadBoundRecorderStoppedInsideAPairClosesItAndRecordsAfterARestart)
{
    for (const bool gpu : { false, true })
    {
        SCOPED_TRACE(gpu ? "GPU timing" : "CPU timing");
        ProfilerMarker* marker = Marker(gpu ? "Test.StoppedInsideGpu" : "Test.StoppedInside", gpu ? kProfilerMarkerGpu : 0);
        NativeProfilerRecorder* recorder = CreateRecorderForMarker(
            Handle(marker), 4, (gpu ? kRecorderGpuTiming : 0) | kRecorderOptionCollectOnlyOnCurrentThread | kRecorderOptionStartImmediately,
            nullptr);
        ASSERT_NE(recorder, nullptr);
        uint64_t gpuTime = 100;
        const auto event = [&](uint16_t type) {
            if (!gpu)
                return marker->Emit(type, 0, nullptr);
            const ProfilerMetadataItem item{ 4, 0, 0, 8, &gpuTime };
            marker->EmitGpu(type, 1, &item);
            gpuTime += 50;
        };
        event(kProfilerMarkerEventBegin);
        StopRecorder(recorder);
        event(kProfilerMarkerEventEnd);
        StartRecorder(recorder);
        event(kProfilerMarkerEventBegin);
        event(kProfilerMarkerEventEnd);

        ASSERT_EQ(recorder->writeIndex.load(), 2u) << "the pair after the restart is recorded";
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_LT(recorder->samples[i].value, 60ull * 1000000000ull) << "sample " << i << " is a duration";
        if (gpu)
        {
            EXPECT_EQ(GetRecorderLastValue(recorder), 50);
        }
        ReleaseRecorder(recorder);
    }
}

TEST_F(ProfilerRecorders, PlaceholderCounterRequestsTakeOnlyCountersAndPlaceholders)
{
    ProfilerMarker* counterMarker = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.ExistingCounter"), nullptr, nullptr, nullptr, &counterMarker);
    ProfilerMarker* placeholder = Marker("Test.CounterPlaceholder", kProfilerMarkerPlaceholder);
    struct Case
    {
        const char* name;
        ProfilerMarker* existing;
        bool reused;
    };
    const Case cases[] = {
        { "Test.PlainStatic", &g_PlainStatic, false },
        { "Test.PlainStaticLater", &g_PlainStaticLater, false },
        { "Test.PlainRunTime", Marker("Test.PlainRunTime"), false },
        { "Test.ExistingCounter", counterMarker, true },
        { "Test.CounterPlaceholder", placeholder, true },
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.existing, nullptr) << c.name;
        const uint16_t existingFlags = c.existing->flags;
        ProfilerMarker* const existingLink = c.existing->nextStatic;
        ProfilerMarker* found = GetOrCreateCounterMarker(1, c.name, kProfilerMarkerPlaceholder, 4, 3);
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found == c.existing, c.reused) << c.name;
        EXPECT_NE(found->flags & (kProfilerMarkerCounter | kProfilerMarkerPlaceholder), 0) << c.name;
        EXPECT_EQ(c.existing->flags, existingFlags) << c.name;
        EXPECT_EQ(c.existing->nextStatic, existingLink) << c.name;
    }

    // A counter asked for under a plain static marker's name gets a record of its own.
    ProfilerCounterDefinition definition = CounterDefinition("Test.PlainStatic");
    definition.markerFlags = kProfilerMarkerPlaceholder;
    ProfilerMarker* marker = nullptr;
    ProfilerCounterData* counter = CreateCounter(ProfilerCounterValue{ 5 }, definition, nullptr, nullptr, nullptr, &marker);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->marker, marker);
    EXPECT_NE(marker, &g_PlainStatic);
    EXPECT_EQ(GetCounterValue(*counter), 5u);
}

// A counter made beside a marker of the same name that is no counter is found
// again by later lookups (a per-frame lookup must not add a marker each time).
TEST_F(ProfilerRecorders, RepeatedCounterLookupsBesideAnotherMarkerFindTheFirstCounter)
{
    struct Case
    {
        const char* name;
        ProfilerMarker* existing;
        uint16_t markerFlags;
    };
    const Case cases[] = {
        { "Test.PlainStatic", &g_PlainStatic, kProfilerMarkerPlaceholder },
        { "Test.PlainRunTime", Marker("Test.PlainRunTime"), kProfilerMarkerPlaceholder },
        { "Test.PlainRunTimeDefined", Marker("Test.PlainRunTimeDefined"), 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProfilerCounterDefinition definition = CounterDefinition(c.name);
        definition.markerFlags = c.markerFlags;
        ProfilerMarker* first = nullptr;
        ProfilerCounterData* counter = CreateCounter(ProfilerCounterValue{ 0 }, definition, nullptr, nullptr, nullptr, &first);
        ASSERT_NE(counter, nullptr);
        ASSERT_NE(first, c.existing);
        const size_t markers = registry->markers.size();
        const size_t counters = registry->counters.size();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(GetOrCreateCounterMarker(1, c.name, c.markerFlags, 4, 3), first);
            ProfilerMarker* again = nullptr;
            EXPECT_EQ(CreateCounter(ProfilerCounterValue{ 0 }, definition, nullptr, nullptr, nullptr, &again), counter);
            EXPECT_EQ(again, first);
        }
        EXPECT_EQ(registry->markers.size(), markers);
        EXPECT_EQ(registry->counters.size(), counters);
        EXPECT_NE(c.existing->counter, counter) << "the other marker's link word stays its own";
    }
}

// Threads that ask for one new counter at once share one marker and one record,
// so that no thread adds into a record no recorder sees.
TEST_F(ProfilerRecorders, ConcurrentCounterCreationMakesOneMarkerPerName)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round)
    {
        const std::string name = "Test.Racing" + std::to_string(round);
        std::atomic<int> waiting{ kThreads };
        ProfilerCounterData* counters[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                {
                }
                counters[t] = CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition(name.c_str()));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 1; t < kThreads; ++t)
            ASSERT_EQ(counters[t], counters[0]) << name;
        size_t markers = 0;
        for (ProfilerMarker* marker : registry->markers)
            markers += core::string_ref(marker->name) == core::string_ref(name.c_str()) ? 1 : 0;
        ASSERT_EQ(markers, 1u) << name;
    }
}

// A counter asked for in every category is looked up under that key only: it
// neither takes nor defines a marker of the same name in one category.
TEST_F(ProfilerRecorders, CounterLookupsInEveryCategoryUseTheExactKey)
{
    ProfilerMarker* counterMarker = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.AnyCounter"), nullptr, nullptr, nullptr, &counterMarker);
    struct Case
    {
        const char* name;
        ProfilerMarker* existing;
        uint16_t markerFlags;
    };
    const Case cases[] = {
        { "Test.AnyCounter", counterMarker, kProfilerMarkerPlaceholder },
        { "Test.AnyPlaceholder", Marker("Test.AnyPlaceholder", kProfilerMarkerPlaceholder), 0 },
        { "Test.AnyPlaceholderLookup", Marker("Test.AnyPlaceholderLookup", kProfilerMarkerPlaceholder), kProfilerMarkerPlaceholder },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint16_t existingFlags = c.existing->flags;
        ProfilerMarker* found = GetOrCreateCounterMarker(kProfilerCategoryAny, c.name, c.markerFlags, 4, 3);
        ASSERT_NE(found, nullptr);
        EXPECT_NE(found, c.existing);
        EXPECT_EQ(found->Category(), kProfilerCategoryAny);
        EXPECT_EQ(c.existing->Category(), 1);
        EXPECT_EQ(c.existing->flags, existingFlags);
        EXPECT_EQ(GetOrCreateCounterMarker(kProfilerCategoryAny, c.name, c.markerFlags, 4, 3), found);
    }
}

TEST_F(ProfilerRecorders, CounterActivationFollowsTheListenerCount)
{
    g_Activations = g_Deactivations = 0;
    ProfilerMarker* marker = nullptr;
    ProfilerCounterData* counter = CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.Activated"),
        [](void*) { ++g_Activations; }, [](void*) { ++g_Deactivations; }, nullptr, &marker);
    EXPECT_EQ(CreateCounter(ProfilerCounterValue{ 9 }, CounterDefinition("Test.Activated", kCounterGetter)), counter)
        << "an existing counter is returned unchanged";
    EXPECT_EQ(GetCounterValue(*counter), 0u);

    NativeProfilerRecorder* a = GetOrCreateRecorder(marker, 2, 0);
    NativeProfilerRecorder* b = GetOrCreateRecorder(marker, 2, 0);
    StartRecorder(a);
    StartRecorder(b);
    EXPECT_EQ(g_Activations, 1);
    StopRecorder(a);
    EXPECT_EQ(g_Deactivations, 0);
    StopRecorder(b);
    EXPECT_EQ(g_Deactivations, 1);
    StartRecorder(a);
    EXPECT_EQ(g_Activations, 2);
    StopRecorder(a);
}

// A recorder starts on one thread while another creates the counter record of
// its marker: the counter is activated once, by whichever of them comes second.
TEST_F(ProfilerRecorders, CounterCreatedWhileARecorderStartsIsActivatedOnce)
{
    static std::atomic<int> s_Activations;
    for (int round = 0; round < 50; ++round)
    {
        s_Activations = 0;
        const std::string name = "Test.RacingActivation" + std::to_string(round);
        ProfilerMarker* marker = GetOrCreateCounterMarker(1, name.c_str(), 0, 4, 3);
        NativeProfilerRecorder* recorder = GetOrCreateRecorder(marker, 2, 0);
        std::atomic<int> ready{0};
        std::thread creator([&] {
            ready.fetch_add(1);
            while (ready.load() < 2)
            {
            }
            CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition(name.c_str()), [](void*) { s_Activations.fetch_add(1); }, nullptr,
                          nullptr, nullptr);
        });
        ready.fetch_add(1);
        while (ready.load() < 2)
        {
        }
        StartRecorder(recorder);
        creator.join();
        EXPECT_EQ(s_Activations.load(), 1) << name;
        StopRecorder(recorder);
    }
}

TEST_F(ProfilerRecorders, FlushedCountersReachRecordersAsTheirDataType)
{
    ProfilerMarker* marker = nullptr;
    ProfilerCounterData* counter = CreateCounter(ProfilerCounterValue{ 0 },
        { 1, "Test.Signed", 0, 2, 3, 4, kCounterFlushEveryFrame | kCounterInlineExactSize }, nullptr, nullptr, nullptr, &marker);
    NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(marker), 4, kRecorderOptionStartImmediately, nullptr);
    counter->value.value = static_cast<uint32_t>(-5);
    ProfilerFlushCounters();
    EXPECT_EQ(GetRecorderLastValue(recorder), -5);

    const ProfilerRecorderDescription description = GetRecorderDescription(Handle(marker));
    EXPECT_EQ(description.dataType, 2);
    EXPECT_EQ(description.unit, 3);
    EXPECT_EQ(description.nameLength, 11);
    EXPECT_EQ(GetRecorderDescription(Handle(Marker("Test.PlainDescription"))).dataType, 4);
}

TEST_F(ProfilerRecorders, SamplesNarrowerThanEightBytesAreReadAtTheirSize)
{
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.NarrowSamples"), nullptr, nullptr, nullptr, &counter);
    NativeProfilerRecorder* plain = GetOrCreateRecorder(counter, 2, 0);
    NativeProfilerRecorder* summed = GetOrCreateRecorder(counter, 1, kRecorderSumAllSamplesInFrame);
    StartRecorder(plain);
    StartRecorder(summed);

    // Each value alone in its block, so that a wider read runs past it.
    for (uint32_t value : { 7u, 8u })
    {
        const auto block = std::make_unique<uint32_t>(value);
        const ProfilerMetadataItem item{ 3, 0, 0, sizeof(uint32_t), block.get() };
        EmitMarkerEvent(counter, kProfilerMarkerEventSingleSample, 1, &item);
    }
    ProfilerFrameTick();

    EXPECT_EQ(plain->samples[0].value, 7u);
    EXPECT_EQ(plain->samples[1].value, 8u);
    ASSERT_EQ(summed->writeIndex.load(), 1u);
    EXPECT_EQ(summed->samples[0].value, 15u);
}

// An event that reached the recorder before a reset unlinked it still claims a
// slot; the reset must not clear the ring's place beside it (ThreadSanitizer).
TEST_F(ProfilerRecorders, ResetAfterFlushAppliesWithoutListeners)
{
    ProfilerCounterData* counter = CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.Reset", kCounterResetAfterFlush));
    counter->value.value = 42;
    FlushCounter(*counter);
    EXPECT_EQ(counter->value.value, 0u);
}

// Job threads add to a held value while the frame's thread flushes and resets it.
TEST_F(ProfilerRecorders, AdditionsDuringAResettingFlushAreKept)
{
    ProfilerMarker* marker = nullptr;
    ProfilerCounterData* counter = CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.AddedWhileFlushed", kCounterResetAfterFlush),
                                                 nullptr, nullptr, nullptr, &marker);
    NativeProfilerRecorder* summed = GetOrCreateRecorder(marker, 1, kRecorderSumAllSamplesInFrame);
    StartRecorder(summed);

    constexpr int kThreads = 4;
    constexpr int kAdditions = 20000;
    std::atomic<int> running{ kThreads };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < kAdditions; ++i)
                std::atomic_ref<uint64_t>(counter->value.value).fetch_add(1, std::memory_order_relaxed);
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0)
        FlushCounter(*counter);
    for (std::thread& thread : threads)
        thread.join();
    FlushCounter(*counter);
    ProfilerFrameTick();

    ASSERT_EQ(summed->writeIndex.load(), 1u);
    EXPECT_EQ(summed->samples[0].value, uint64_t(kThreads) * kAdditions);
}

TEST_F(ProfilerRecorders, MarkerlessTimerMeasuresBetweenStartAndStop)
{
    NativeProfilerRecorder* timer = GetOrCreateRecorder(nullptr, 0, 0);
    StartRecorder(timer);
    EXPECT_GE(GetRecorderLastValue(timer), 0);
    StopRecorder(timer);
    const int64_t elapsed = GetRecorderLastValue(timer);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 60ll * 1000000000ll);
    EXPECT_EQ(GetRecorderLastValue(timer), elapsed) << "a stopped timer keeps its value";
}

TEST_F(ProfilerRecorders, DomainUnloadStopsAllButKeepAliveRecorders)
{
    ProfilerMarker* marker = Marker("Test.Unload");
    NativeProfilerRecorder* kept = CreateRecorderForMarker(Handle(marker), 2,
        kRecorderOptionKeepAlive | kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately, nullptr);
    NativeProfilerRecorder* dropped = CreateRecorderForMarker(Handle(marker), 2,
        kRecorderOptionCollectOnlyOnCurrentThread | kRecorderOptionStartImmediately, nullptr);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(kept->flags & (kRecorderKeepAlive | kRecorderShareable), kRecorderKeepAlive | kRecorderShareable);

    StopNonPersistentRecorders();
    EXPECT_EQ(marker->callbacks.load(), &kept->node);
    EXPECT_EQ(kept->node.next.load(), nullptr);
    ProfilerFrameTick();
    EXPECT_TRUE(kept->IsRunning());
}

TEST(ProfilerMemoryCounters, CreatedWithTheRegistryByTheStartupPass)
{
    ExecuteInitializeCallbacks();
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    ASSERT_NE(registry, nullptr);
    for (int i = 0; i < kProfilerMemoryCounterCount; ++i)
        ASSERT_NE(GetProfilerMemoryCounter(static_cast<ProfilerMemoryCounter>(i)), nullptr) << i;

    ProfilerMarker* system = FindMarker(*registry, kProfilerCategoryMemory, "System Used Memory");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->flags, kProfilerMarkerCounter | kProfilerMarkerMemoryCounter);
    EXPECT_GT(GetCounterValue(*system->counter), 0u);
    EXPECT_EQ(GetCounterValue(*system->counter) % 1048576, 0u);
    EXPECT_EQ(FindMarker(*registry, kProfilerCategoryMemory, "Total Used Memory")->flags, kProfilerMarkerCounter);

    ProfilerCounterData* textures = GetProfilerMemoryCounter(kRenderTexturesCount);
    NativeProfilerRecorder* recorder = CreateRecorderForMarker(reinterpret_cast<intptr_t>(textures->marker), 2, kRecorderOptionStartImmediately, nullptr);
    textures->value.value += 3;
    ProfilerFlushCounters();
    EXPECT_EQ(GetRecorderLastValue(recorder), 3);

    ExecuteCleanupCallbacks();
    EXPECT_EQ(GetProfilerMarkerRegistry(), nullptr);
    EXPECT_EQ(GetProfilerMemoryCounter(kSystemUsedMemory), nullptr);
}

TEST_F(ProfilerRecorders, ConcurrentCreationAndEventsFromManyThreads)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 50;
    ProfilerMarker* shared = Marker("Test.Concurrent");
    NativeProfilerRecorder* sum = CreateRecorderForMarker(Handle(shared), 2, kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately, nullptr);
    std::vector<std::thread> threads;
    std::vector<std::vector<ProfilerMarker*>> created(kThreads);
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i)
            {
                const std::string name = "Test.Concurrent." + std::to_string(i);
                created[t].push_back(GetOrCreateMarker(*registry, 3, core::string_ref(name.c_str(), name.size()), 0));
                shared->Begin();
                shared->End();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int i = 0; i < kNames; ++i)
    {
        const std::string name = "Test.Concurrent." + std::to_string(i);
        ProfilerMarker* found = FindMarker(*registry, 3, core::string_ref(name.c_str(), name.size()));
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, name.c_str());
    }
    ProfilerFrameTick();
    EXPECT_EQ(sum->samples[0].count, static_cast<uint32_t>(kThreads * kNames));
}

// Lookups on another thread define placeholders and switch the GPU bit while
// recorders read the marker's flags.
TEST_F(ProfilerRecorders, RecordersReadFlagsWhileLookupsChangeThem)
{
    ProfilerMarker* marker = Marker("Test.FlagSwitch");
    NativeProfilerRecorder* sum = CreateRecorderForMarker(Handle(marker), 4, kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately, nullptr);
    ProfilerMarker* placeholder = Marker("Test.FlagSwitchPlaceholder", kProfilerMarkerPlaceholder);
    NativeProfilerRecorder* waiting = CreateRecorderForMarker(Handle(placeholder), 4, kRecorderSumAllSamplesInFrame, nullptr);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(IsRecorderValid(waiting));

    std::atomic<bool> done{false};
    std::thread lookups([&] {
        Marker("Test.FlagSwitchPlaceholder");
        for (int i = 0; i < 200; ++i)
        {
            Marker("Test.FlagSwitch", kProfilerMarkerGpu);
            Marker("Test.FlagSwitch", 0);
        }
        done.store(true);
    });
    while (!done.load())
    {
        ProfilerFrameTick();
        IsRecorderValid(waiting);
        NativeProfilerRecorder* other = CreateRecorderForMarker(Handle(marker), 1, kRecorderSumAllSamplesInFrame, nullptr);
        ASSERT_NE(other, nullptr);
        ReleaseRecorder(other);
    }
    lookups.join();

    EXPECT_TRUE(IsRecorderValid(waiting));
    const uint64_t before = sum->writeIndex.load();
    ProfilerFrameTick();
    EXPECT_EQ(sum->writeIndex.load(), before + 1) << "the marker ends CPU-timed and is sampled at the frame tick";
}

// GPU timestamps arrive on the GPU chain as one item, 4 or 8 bytes wide; the
// handler reads only the bytes the item holds (the storage is sized exactly so
// that a wider read is caught).
TEST_F(ProfilerRecorders, GpuRecordersReadTimestampsOfTheItemsWidth)
{
    struct Case
    {
        uint32_t size;
        uint64_t begin;
        uint64_t end;
    };
    const Case cases[] = { { 4, 100, 250 }, { 8, 5000000000ull, 5000000400ull } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        ProfilerMarker* marker = Marker(c.size == 4 ? "Test.GpuNarrow" : "Test.GpuWide", kProfilerMarkerGpu);
        NativeProfilerRecorder* recorder = CreateRecorderForMarker(
            Handle(marker), 2, kRecorderGpuTiming | kRecorderOptionCollectOnlyOnCurrentThread | kRecorderOptionStartImmediately, nullptr);
        ASSERT_NE(recorder, nullptr);
        ASSERT_NE(marker->gpuCallbacks.load(), nullptr);
        EXPECT_EQ(marker->callbacks.load(), nullptr);
        for (const auto& [eventType, timestamp] : { std::pair{ kProfilerMarkerEventBegin, c.begin }, std::pair{ kProfilerMarkerEventEnd, c.end } })
        {
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.size]);
            std::memcpy(bytes.get(), &timestamp, c.size);
            const ProfilerMetadataItem item{ 4, 0, 0, c.size, bytes.get() };
            marker->EmitGpu(eventType, 1, &item);
        }
        EXPECT_EQ(recorder->writeIndex.load(), 1u);
        EXPECT_EQ(GetRecorderLastValue(recorder), static_cast<int64_t>(c.end - c.begin));
        ReleaseRecorder(recorder);
    }
}

// A recorder's description is read on one thread while another defines the
// placeholder it describes: in another category through a marker lookup, or as
// a counter, which gives it metadata slot 0 too.
TEST_F(ProfilerRecorders, DescriptionsAreReadWhileAPlaceholderIsDefined)
{
    struct Case
    {
        bool counter;
        uint16_t category;
        uint8_t dataType;
        uint8_t unit;
    };
    const Case cases[] = { { false, 5, 4, 1 }, { true, 1, 7, 2 } };
    for (int round = 0; round < 20; ++round)
    {
        for (const Case& c : cases)
        {
            const std::string name = "Test.DescribedPlaceholder" + std::to_string(round) + (c.counter ? "Counter" : "");
            ProfilerMarker* placeholder = Marker(name.c_str(), kProfilerMarkerPlaceholder);
            std::atomic<bool> go{false};
            std::atomic<bool> done{false};
            std::thread define([&] {
                while (!go.load())
                {
                }
                ProfilerMarker* defined = c.counter ? GetOrCreateCounterMarker(c.category, name.c_str(), 0, c.dataType, c.unit)
                                                    : GetOrCreateMarker(*registry, c.category, name.c_str(), 0);
                EXPECT_EQ(defined, placeholder);
                done.store(true);
            });
            go.store(true);
            while (!done.load())
            {
                const ProfilerRecorderDescription description = GetRecorderDescription(Handle(placeholder));
                EXPECT_TRUE(description.category == 1 || description.category == c.category) << description.category;
            }
            define.join();
            const ProfilerRecorderDescription description = GetRecorderDescription(Handle(placeholder));
            EXPECT_EQ(description.category, c.category);
            EXPECT_EQ(description.flags & kProfilerMarkerPlaceholder, 0);
            EXPECT_EQ(description.dataType, c.dataType);
            EXPECT_EQ(description.unit, c.unit);
        }
    }
}

// Float and double samples read as whole numbers toward zero; those no 64-bit
// integer holds saturate and NaN reads 0, since such a conversion is undefined.
TEST(ProfilerSampleValues, FloatingSamplesConvertTowardZeroAndSaturate)
{
    const auto floatBits = [](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        return uint64_t(bits);
    };
    const auto doubleBits = [](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof(bits));
        return bits;
    };
    struct Case
    {
        uint64_t value;
        uint8_t dataType;
        int64_t expected;
    };
    const Case cases[] = {
        { floatBits(2.75f), 6, 2 },
        { floatBits(-3.5f), 6, -3 },
        { floatBits(1e30f), 6, INT64_MAX },
        { floatBits(-1e30f), 6, INT64_MIN },
        { floatBits(std::numeric_limits<float>::infinity()), 6, INT64_MAX },
        { floatBits(std::numeric_limits<float>::quiet_NaN()), 6, 0 },
        { doubleBits(-9223372036854775808.0), 7, INT64_MIN },
        { doubleBits(1e300), 7, INT64_MAX },
        { doubleBits(-std::numeric_limits<double>::infinity()), 7, INT64_MIN },
        { doubleBits(std::numeric_limits<double>::quiet_NaN()), 7, 0 },
        { doubleBits(123456789.9), 7, 123456789 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertSampleValue(c.value, c.dataType), c.expected) << "type " << int(c.dataType) << ", bits " << c.value;
}

// A summing recorder takes events from every thread: one thread starts and
// stops it, and the frame ticks, while another emits on its marker. A pair the
// frame end closes began before it, so no frame's sum exceeds the time the
// test ran, nor goes below zero.
TEST_F(ProfilerRecorders, RecordersStartAndStopWhileAnotherThreadEmits)
{
    ProfilerMarker* marker = Marker("Test.StartStopWhileEmitting");
    constexpr int kRounds = 500;
    NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(marker), 2 * kRounds, kRecorderSumAllSamplesInFrame, nullptr);
    ASSERT_NE(recorder, nullptr);
    const uint64_t started = profiler::NowNanoseconds();
    std::atomic<bool> emitting{false};
    std::atomic<bool> done{false};
    std::thread emitter([&] {
        while (!done.load())
        {
            marker->Begin();
            marker->End();
            emitting.store(true);
        }
    });
    while (!emitting.load())
    {
    }
    for (int i = 0; i < kRounds; ++i)
    {
        StartRecorder(recorder);
        ProfilerFrameTick();
        StopRecorder(recorder);
    }
    done.store(true);
    emitter.join();
    const uint64_t elapsed = profiler::NowNanoseconds() - started;
    EXPECT_FALSE(recorder->IsRunning());
    ASSERT_GT(recorder->writeIndex.load(), 0u);
    for (const ProfilerRecorderSample& sample : recorder->samples)
        EXPECT_LE(sample.value, elapsed);
}

// The thread that controls a recorder is not the one whose events it counts.
// An event that reached the recorder before a stop unlinked it is still
// counting while the stop or reset goes on: a data race unless both keep to the
// recorder's lock. Every sample left is a duration within the test's run.
TEST_F(ProfilerRecorders, RecordersControlledOnAnotherThreadThanTheirEvents)
{
    struct Case
    {
        const char* marker;
        uint32_t options;
        bool bindToEmitter;
        int32_t control;
    };
    const Case cases[] = {
        { "Test.ResetWhileSumming", kRecorderSumAllSamplesInFrame, false, kRecorderControlReset },
        { "Test.StopWhileBoundElsewhere", kRecorderOptionCollectOnlyOnCurrentThread, true, kRecorderControlStop },
    };
    constexpr int kRounds = 300;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.marker);
        ProfilerMarker* marker = Marker(c.marker);
        NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(marker), 2 * kRounds, c.options, nullptr);
        ASSERT_NE(recorder, nullptr);
        const uint64_t started = profiler::NowNanoseconds();
        std::atomic<bool> emitting{false};
        std::atomic<bool> done{false};
        std::thread emitter([&] {
            if (c.bindToEmitter)
                ControlRecorder(recorder, kRecorderControlBindToCurrentThread);
            while (!done.load())
            {
                marker->Begin();
                marker->End();
                emitting.store(true);
            }
        });
        while (!emitting.load())
        {
        }
        for (int i = 0; i < kRounds; ++i)
        {
            ControlRecorder(recorder, kRecorderControlStart);
            ProfilerFrameTick();
            ControlRecorder(recorder, c.control);
        }
        done.store(true);
        emitter.join();
        // A begin that came in after the last stop is closed by this one.
        StartRecorder(recorder);
        StopRecorder(recorder);
        const uint64_t elapsed = profiler::NowNanoseconds() - started;
        const uint64_t claimed = std::min<uint64_t>(recorder->writeIndex.load(), recorder->capacity());
        for (uint64_t i = 0; i < claimed; ++i)
            EXPECT_LE(recorder->samples[i].value, elapsed) << "sample " << i;
    }
}

// A kept-alive recorder is shared by every owner that asks for it alike, and
// owners on two threads may start it at the same moment: its node is linked
// once, or an event on the marker would walk its chain forever.
TEST_F(ProfilerRecorders, SharedRecorderStartedOnTwoThreadsAtOnceIsLinkedOnce)
{
    ProfilerMarker* marker = Marker("Test.StartedTwiceAtOnce");
    const uint32_t options = kRecorderOptionKeepAlive | kRecorderSumAllSamplesInFrame;
    NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(marker), 4, options, nullptr);
    ASSERT_EQ(CreateRecorderForMarker(Handle(marker), 4, options, nullptr), recorder);
    OnTwoThreadsAtOnce(
        2000, [](int) {}, [&](int) { ControlRecorder(recorder, kRecorderControlStart); },
        [&](int round) {
            // Walked a bounded way: a node linked twice points at itself.
            int links = 0;
            for (ProfilerMarkerEventCallbackNode* node = marker->callbacks.load(); node != nullptr && links <= 2; node = node->next.load())
                ++links;
            if (links != 1)
            {
                marker->callbacks.store(nullptr); // leave no cycle to the registry's teardown
                ADD_FAILURE() << "round " << round << ": the node is linked " << (links > 2 ? "in a cycle" : "more than once");
                return false;
            }
            ControlRecorder(recorder, kRecorderControlStop);
            return true;
        });
}

// Owners on two threads ask at once for one shared recorder that starts at
// creation: the call that made it starts it, however soon the other shares it.
TEST_F(ProfilerRecorders, SharedRecorderAskedForOnTwoThreadsAtOnceStarts)
{
    ProfilerMarker* marker = Marker("Test.AskedForAtOnce");
    const uint32_t options = kRecorderOptionKeepAlive | kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately;
    NativeProfilerRecorder* recorders[2] = {};
    OnTwoThreadsAtOnce(
        1000, [](int) {}, [&](int owner) { recorders[owner] = CreateRecorderForMarker(Handle(marker), 4, options, nullptr); },
        [&](int round) {
            if (recorders[0] == nullptr || recorders[0] != recorders[1] || !recorders[0]->IsRunning())
            {
                ADD_FAILURE() << "round " << round << ": " << recorders[0] << " and " << recorders[1]
                              << (recorders[0] != nullptr && !recorders[0]->IsRunning() ? ", not running" : "");
                return false;
            }
            ReleaseRecorder(recorders[0]);
            ReleaseRecorder(recorders[1]);
            ProfilerFrameTick();
            return true;
        });
}

// Owners of a shared recorder on two threads stop it at once: the one that
// unlinks it tells the counter its last listener went, the other finds it
// stopped under the chain lock.
TEST_F(ProfilerRecorders, SharedCounterRecorderStoppedOnTwoThreadsAtOnceDeactivatesOnce)
{
    g_Activations = g_Deactivations = 0;
    ProfilerMarker* marker = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.StoppedTwiceAtOnce"), [](void*) { ++g_Activations; },
                  [](void*) { ++g_Deactivations; }, nullptr, &marker);
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(marker, 4, kRecorderKeepAlive | kRecorderShareable);
    OnTwoThreadsAtOnce(
        2000, [&](int) { ControlRecorder(recorder, kRecorderControlStart); }, [&](int) { ControlRecorder(recorder, kRecorderControlStop); },
        [&](int round) {
            EXPECT_EQ(g_Deactivations, g_Activations) << "round " << round;
            EXPECT_FALSE(recorder->IsRunning()) << "round " << round;
            return g_Deactivations == g_Activations && !recorder->IsRunning();
        });
}

// An owner stops a shared counter recorder, another starts it again while an
// event is still in a walk of the marker, so the start waits to link it, and
// the first stops it once more meanwhile: that stop finds it running but not
// linked, and leaves the counter's last-listener call to the stop that unlinked it.
TEST_F(ProfilerRecorders, SharedCounterRecorderStoppedWhileItsRestartWaitsDeactivatesOnce)
{
    g_Activations = g_Deactivations = 0;
    ProfilerMarker* marker = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.StoppedWhileRestartWaits"), [](void*) { ++g_Activations; },
                  [](void*) { ++g_Deactivations; }, nullptr, &marker);
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(marker, 4, kRecorderKeepAlive | kRecorderShareable);
    // A listener on the GPU chain holds its walk open: walks of either chain
    // keep a start waiting, and the counter's listeners are on the CPU chain alone.
    struct Hold
    {
        std::atomic<int> inside{0};
        std::atomic<int> release{0};
    } hold;
    ProfilerMarkerEventCallbackNode holder{ [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void* userData) {
                                               Hold& h = *static_cast<Hold*>(userData);
                                               Raise(h.inside);
                                               WaitFor(h.release, 1);
                                           },
                                            &hold };
    AddMarkerEventCallback(*registry, &holder, marker->gpuCallbacks);
    StartRecorder(recorder);
    std::thread event([&] {
        const uint64_t timestamp = 1;
        const ProfilerMetadataItem item{ 4, 0, 0, 8, &timestamp };
        marker->EmitGpu(kProfilerMarkerEventBegin, 1, &item);
    });
    WaitFor(hold.inside, 1);
    StopRecorder(recorder);
    std::thread restart([&] { StartRecorder(recorder); });
    for (bool waiting = false; !waiting;)
    {
        {
            SpinWriteGuard lock(registry->chainLock);
            waiting = recorder->startsWaiting != 0;
        }
        if (!waiting)
            std::this_thread::yield();
    }
    StopRecorder(recorder);
    Raise(hold.release);
    event.join();
    restart.join();
    RemoveMarkerEventCallback(*registry, &holder, marker->gpuCallbacks);
    EXPECT_EQ(g_Activations, 1);
    EXPECT_EQ(g_Deactivations, 1);
    EXPECT_FALSE(recorder->IsRunning());
    EXPECT_FALSE(marker->HasListeners());
}

// Owners of a shared summing recorder on two threads stop it at once: the
// frame's sum is sampled once, by the stop that finds it running.
TEST_F(ProfilerRecorders, SharedSumRecorderStoppedOnTwoThreadsAtOnceSamplesOnce)
{
    ProfilerMarker* marker = Marker("Test.SumStoppedTwiceAtOnce");
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(marker, 4, kRecorderKeepAlive | kRecorderShareable | kRecorderSumAllSamplesInFrame);
    OnTwoThreadsAtOnce(
        2000,
        [&](int) {
            ControlRecorder(recorder, kRecorderControlReset);
            ControlRecorder(recorder, kRecorderControlStart);
        },
        [&](int) { ControlRecorder(recorder, kRecorderControlStop); },
        [&](int round) {
            EXPECT_EQ(recorder->writeIndex.load(), 1u) << "round " << round;
            EXPECT_FALSE(recorder->IsRunning()) << "round " << round;
            return recorder->writeIndex.load() == 1u && !recorder->IsRunning();
        });
}

// A counter's values go to its CPU listeners alone: a GPU-timed recorder on
// its marker neither activates it nor, stopped last, deactivates it, and the
// CPU recorders that come and go beside it do both once.
TEST_F(ProfilerRecorders, CounterActivationFollowsItsCpuListenersBesideAGpuRecorder)
{
    g_Activations = g_Deactivations = 0;
    ProfilerMarker* marker = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.BesideAGpuRecorder"), [](void*) { ++g_Activations; },
                  [](void*) { ++g_Deactivations; }, nullptr, &marker);
    NativeProfilerRecorder* gpu = GetOrCreateRecorder(marker, 2, kRecorderGpuTiming);
    NativeProfilerRecorder* cpu = GetOrCreateRecorder(marker, 2, 0);
    struct Step
    {
        NativeProfilerRecorder* recorder;
        bool start;
        int activations;
        int deactivations;
    };
    const Step steps[] = {
        { gpu, true, 0, 0 },  { cpu, true, 1, 0 },  { gpu, false, 1, 0 }, { cpu, false, 1, 1 },
        { cpu, true, 2, 1 },  { gpu, true, 2, 1 },  { cpu, false, 2, 2 }, { gpu, false, 2, 2 },
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const Step& step = steps[i];
        step.start ? StartRecorder(step.recorder) : StopRecorder(step.recorder);
        EXPECT_EQ(g_Activations, step.activations) << "step " << i;
        EXPECT_EQ(g_Deactivations, step.deactivations) << "step " << i;
    }
}

// A counter recorder takes its samples on whatever threads flush or emit the
// counter, or end its frames, while its owner reads the last value: a slot is
// claimed and written as one step, so the last value is always a written
// sample, never the empty slot a claim has just taken, and wrapping writers
// never share a slot half-written.
TEST_F(ProfilerRecorders, CounterRecorderFedFromOtherThreadsReadsWrittenSamples)
{
    struct Case
    {
        const char* counter;
        uint32_t capacity;
        uint32_t flags;
        int emitters;
    };
    constexpr uint64_t kSamples = 20000;
    const Case cases[] = {
        { "Test.FedArray", 3 * kSamples + 1, kRecorderCollectStartTimestamp, 3 },
        { "Test.FedRing", 3, kRecorderCollectStartTimestamp | kRecorderWrapAround, 3 },
        // One thread ends the frames: a frame another ended first would hold no sum.
        { "Test.FedFrames", kSamples + 1, kRecorderSumAllSamplesInFrame, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.counter);
        const bool summed = (c.flags & kRecorderSumAllSamplesInFrame) != 0;
        ProfilerMarker* counter = nullptr;
        CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition(c.counter), nullptr, nullptr, nullptr, &counter);
        NativeProfilerRecorder* recorder = GetOrCreateRecorder(counter, c.capacity, c.flags);
        StartRecorder(recorder);
        const auto feed = [&](uint64_t value) {
            Sample(counter, value);
            if (summed)
                ProfilerFrameTick();
        };
        feed(1);
        std::atomic<int> running{c.emitters};
        std::vector<std::thread> emitters;
        for (int t = 0; t < c.emitters; ++t)
        {
            emitters.emplace_back([&] {
                for (uint64_t value = 1; value <= kSamples; ++value)
                    feed(value);
                running.fetch_sub(1);
            });
        }
        int empty = 0;
        while (running.load() > 0)
            empty += GetRecorderLastValue(recorder) == 0 ? 1 : 0;
        for (std::thread& emitter : emitters)
            emitter.join();
        EXPECT_EQ(empty, 0) << "reads of a claimed slot not yet written";
        StopRecorder(recorder);
    }
}

// The owner resets a wrapping counter recorder while another thread feeds it:
// a sample that reached the recorder before the reset unlinked it is still
// being written, and its claim of a slot marks the ring wrapped as the reset
// clears the ring. The reset keeps to the recorder's lock for both, so the one
// sample that may land after it finds the ring empty and leaves it unwrapped.
TEST_F(ProfilerRecorders, WrappingCounterRecorderResetWhileAnotherThreadFeedsIt)
{
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.ResetWhileFed"), nullptr, nullptr, nullptr, &counter);
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(counter, 1, kRecorderWrapAround);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> fed{0};
    std::thread feeder([&] {
        for (uint64_t value = 1; !done.load(); ++value)
        {
            Sample(counter, value);
            fed.store(value);
        }
    });
    int wrappedRound = -1;
    for (int round = 0; round < 10000 && wrappedRound < 0; ++round)
    {
        StartRecorder(recorder);
        // Past the first sample after the start, every one wraps the one-slot ring.
        // The waits give the core up: a feeder sharing it would otherwise get
        // only what is left of each time slice, a round at a time.
        const uint64_t started = fed.load();
        while (fed.load() < started + 3)
            std::this_thread::yield();
        ResetRecorder(recorder);
        // Once the feeder is past the sample it may have had in flight, nothing
        // else reaches the unlinked recorder.
        const uint64_t reset = fed.load();
        while (fed.load() < reset + 1)
            std::this_thread::yield();
        if (recorder->wrapped != 0)
            wrappedRound = round;
    }
    done.store(true);
    feeder.join();
    EXPECT_EQ(wrappedRound, -1) << "a reset ring read back as wrapped";
    EXPECT_FALSE(recorder->IsRunning());
}

// Pairs on several threads meet in one sum: an end may close another thread's
// begin. Each event reads the clock in the order it is counted, so every pair
// and the frame's sum stay within the frame.
TEST_F(ProfilerRecorders, SumRecorderFedPairsFromSeveralThreadsKeepsEachFrameWithinItsTime)
{
    ProfilerMarker* marker = Marker("Test.PairsFromSeveralThreads");
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(marker, 1, kRecorderSumAllSamplesInFrame | kRecorderWrapAround);
    // A frame's pairs lie between the previous tick's sample (the start, for the first) and this one's.
    uint64_t previousTick = profiler::NowNanoseconds();
    StartRecorder(recorder);
    constexpr int kThreads = 4;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&] {
            while (!done.load(std::memory_order_relaxed))
            {
                marker->Begin();
                marker->End();
            }
        });
    }
    int wrongFrame = -1;
    int64_t wrongValue = 0;
    for (int frame = 0; frame < 20000 && wrongFrame < 0; ++frame)
    {
        const uint64_t tick = profiler::NowNanoseconds();
        ProfilerFrameTick();
        const uint64_t ticked = profiler::NowNanoseconds();
        const int64_t value = GetRecorderLastValue(recorder);
        if (value < 0 || uint64_t(value) > (ticked - previousTick) * kThreads)
        {
            wrongFrame = frame;
            wrongValue = value;
        }
        previousTick = tick;
    }
    done.store(true);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongFrame, -1) << wrongValue;
    ReleaseRecorder(recorder);
}

// The frame ends on one thread while the owner stops a summing recorder on
// another: the stop samples the frame's sum, and a frame end that found the
// recorder running just before must not add an empty sample after it.
TEST_F(ProfilerRecorders, SumRecorderStoppedWhileAnotherThreadEndsFramesTakesNoSampleAfterTheStop)
{
    ProfilerMarker* marker = Marker("Test.StoppedBesideFrameEnds");
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(marker, 4, kRecorderSumAllSamplesInFrame);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> ticks{0};
    std::thread frames([&] {
        while (!done.load())
        {
            ProfilerFrameTick();
            ticks.fetch_add(1);
        }
    });
    int lateRound = -1;
    for (int round = 0; round < 2000 && lateRound < 0; ++round)
    {
        StartRecorder(recorder);
        marker->Begin();
        marker->End();
        StopRecorder(recorder);
        const uint64_t claimed = recorder->writeIndex.load();
        // Two frame ends begun after the stop: the one under way at the stop is over.
        const uint64_t stopped = ticks.load();
        while (ticks.load() < stopped + 2)
        {
        }
        if (recorder->writeIndex.load() != claimed)
            lateRound = round;
    }
    done.store(true);
    frames.join();
    EXPECT_EQ(lateRound, -1) << "a frame end sampled the stopped recorder";
}

// Kept-alive timers without a marker are shared alike, and their owners on two
// threads may stop one at once: one stop turns the start time into the
// duration, the other finds it stopped, and the duration lies within the round.
TEST_F(ProfilerRecorders, SharedTimerStoppedOnTwoThreadsAtOnceKeepsItsDuration)
{
    NativeProfilerRecorder* timer = CreateRecorderForMarker(0, 0, kRecorderOptionKeepAlive, nullptr);
    ASSERT_NE(timer, nullptr);
    int wrongRound = -1;
    uint64_t started = 0;
    OnTwoThreadsAtOnce(
        1000,
        [&](int) {
            started = profiler::NowNanoseconds();
            ControlRecorder(timer, kRecorderControlStart);
        },
        [&](int) { ControlRecorder(timer, kRecorderControlStop); },
        [&](int round) {
            const int64_t duration = GetRecorderLastValue(timer);
            if (timer->IsRunning() || duration < 0 || uint64_t(duration) > profiler::NowNanoseconds() - started)
                wrongRound = round;
            return wrongRound < 0;
        });
    EXPECT_EQ(wrongRound, -1);
    ReleaseRecorder(timer);
}

// An event that loaded a recorder's node before the release unlinked it may
// still be inside the recorder's handler when the next frame tick frees it: the
// free waits for such events, on the GPU chain too. Several threads keep emitting
// while the main thread makes, starts, releases and frees recorders on the same
// marker: an event that read the walk epoch just before a free flipped it may
// only reach the chain once the next recorder is linked, and that recorder's
// free must wait for it too.
TEST_F(ProfilerRecorders, RecordersFreedWhileAnotherThreadEmitsOnTheirMarker)
{
    struct Case
    {
        const char* marker;
        uint16_t markerFlags;
        uint32_t options;
        bool domainUnload;
    };
    const Case cases[] = {
        { "Test.FreedWhileSumming", 0, kRecorderSumAllSamplesInFrame, false },
        { "Test.FreedWhileCounting", kProfilerMarkerCounter, 0, false },
        { "Test.FreedAtUnloadWhileSumming", 0, kRecorderSumAllSamplesInFrame, true },
        { "Test.FreedWhileGpuTiming", kProfilerMarkerGpu, kRecorderGpuTiming | kRecorderSumAllSamplesInFrame, false },
    };
    constexpr int kRounds = 3000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.marker);
        ProfilerMarker* marker = Marker(c.marker, c.markerFlags);
        constexpr int kEmitters = 4;
        std::atomic<int> emitting{0};
        std::atomic<bool> done{false};
        auto emit = [&] {
            bool counted = false;
            while (!done.load(std::memory_order_relaxed))
            {
                if ((c.options & kRecorderGpuTiming) != 0)
                {
                    const uint64_t timestamp = 7;
                    const ProfilerMetadataItem item{ 4, 0, 0, 8, &timestamp };
                    marker->EmitGpu(kProfilerMarkerEventBegin, 1, &item);
                    marker->EmitGpu(kProfilerMarkerEventEnd, 1, &item);
                }
                else if (c.markerFlags != 0)
                {
                    Sample(marker, 7);
                }
                else
                {
                    marker->Begin();
                    marker->End();
                }
                if (!counted)
                    emitting.fetch_add(1, std::memory_order_relaxed);
                counted = true;
            }
        };
        std::vector<std::thread> emitters;
        for (int i = 0; i < kEmitters; ++i)
            emitters.emplace_back(emit);
        while (emitting.load() != kEmitters)
        {
        }
        for (int i = 0; i < kRounds; ++i)
        {
            NativeProfilerRecorder* recorder =
                CreateRecorderForMarker(Handle(marker), 4, c.options | kRecorderOptionStartImmediately, nullptr);
            ASSERT_NE(recorder, nullptr);
            if (c.domainUnload)
            {
                StopNonPersistentRecorders();
            }
            else
            {
                ReleaseRecorder(recorder);
            }
            ProfilerFrameTick();
        }
        done.store(true);
        for (std::thread& emitter : emitters)
            emitter.join();
        EXPECT_FALSE(marker->HasListeners());
        EXPECT_EQ(marker->gpuCallbacks.load(), nullptr);
    }
}

// Owners on two threads ask for and release one shared recorder over and over
// while the frames tick: a recorder whose last owner has let it go is on its
// way to being freed, and is not handed to the other owner.
TEST_F(ProfilerRecorders, SharedRecorderReleasedOnOneThreadIsNotHandedOutOnAnother)
{
    ProfilerMarker* marker = Marker("Test.SharedWhileReleased", kProfilerMarkerCounter);
    constexpr int kRounds = 20000;
    std::atomic<int> owning{2};
    auto own = [&] {
        for (int i = 0; i < kRounds; ++i)
        {
            NativeProfilerRecorder* recorder =
                CreateRecorderForMarker(Handle(marker), 4, kRecorderOptionKeepAlive | kRecorderOptionStartImmediately, nullptr);
            ASSERT_NE(recorder, nullptr);
            ReleaseRecorder(recorder);
        }
        owning.fetch_sub(1);
    };
    std::thread first(own);
    std::thread second(own);
    while (owning.load() > 0)
    {
        ProfilerFrameTick();
    }
    first.join();
    second.join();
    ProfilerFrameTick();
    EXPECT_FALSE(marker->HasListeners());
}

// A request for a shareable recorder looks through the marker's chain while a
// listener elsewhere is detached and, once no event can be walking past it,
// freed: the search must not read the freed listener.
TEST_F(ProfilerRecorders, ShareableRequestsSearchTheChainWhileAListenerIsFreed)
{
    ProfilerMarker* marker = Marker("Test.SearchedWhileFreed", kProfilerMarkerCounter);
    std::atomic<bool> done{false};
    std::thread owner([&] {
        while (!done.load())
        {
            auto* node = new ProfilerMarkerEventCallbackNode{ [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {},
                                                              nullptr };
            AddMarkerEventCallback(*registry, node, marker->callbacks);
            RemoveMarkerEventCallback(*registry, node, marker->callbacks);
            marker->WaitForWalksBeforeUnlink();
            delete node;
        }
    });
    for (int i = 0; i < 200000; ++i)
    {
        NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(marker), 4, kRecorderOptionKeepAlive, nullptr);
        EXPECT_NE(recorder, nullptr);
        if (recorder == nullptr)
            break;
        ReleaseRecorder(recorder);
        if (i % 1000 == 0)
            ProfilerFrameTick();
    }
    done.store(true);
    owner.join();
}

namespace
{
    // A deadlock would leave the test program hanging: it fails it instead.
    void RunWithin(std::chrono::seconds limit, const char* what, std::function<void()> body)
    {
        std::packaged_task<void()> task(std::move(body));
        std::future<void> finished = task.get_future();
        std::thread runner(std::move(task));
        if (finished.wait_for(limit) != std::future_status::ready)
        {
            std::fprintf(stderr, "%s did not finish: deadlock\n", what);
            std::abort();
        }
        runner.join();
    }

    // A recorder restarted while another thread's event is still in its handler is
    // linked again at the head of the chain: that event must not then go on to the
    // listeners it has already been to. Each event carries its own number; a listener
    // added before each restart counts the numbers it is handed twice. Returns them.
    int RepeatsWhileRestarting(ProfilerMarkerRegistry& registry, ProfilerMarker* counter, NativeProfilerRecorder* recorder,
                               const std::function<void()>& restart)
    {
        struct Listener
        {
            uint64_t last = std::numeric_limits<uint64_t>::max();
            std::atomic<int>* repeats;
            ProfilerMarkerEventCallbackNode node;
        };
        StartRecorder(recorder);
        std::atomic<int> repeats{0};
        std::atomic<bool> done{false};
        std::thread emitter([&] {
            for (uint64_t number = 0; !done.load(); ++number)
            {
                const ProfilerMetadataItem item{ 4, 0, 0, 8, &number };
                counter->Emit(kProfilerMarkerEventSingleSample, 1, &item);
            }
        });
        // Holds the recorder's lock now and then, so that events wait inside its handler.
        std::thread reader([&] {
            while (!done.load())
                GetRecorderLastValue(recorder);
        });
        constexpr int kRounds = 20000;
        std::vector<std::unique_ptr<Listener>> listeners;
        for (int i = 0; i < kRounds; ++i)
        {
            auto listener = std::make_unique<Listener>();
            listener->repeats = &repeats;
            listener->node.callback = [](const ProfilerMarker*, uint16_t, uint16_t count, const ProfilerMetadataItem* items, void* userData) {
                Listener& self = *static_cast<Listener*>(userData);
                uint64_t number = 0;
                if (count == 1)
                    std::memcpy(&number, items[0].data, sizeof(number));
                if (number == self.last)
                    self.repeats->fetch_add(1);
                self.last = number;
            };
            listener->node.userData = listener.get();
            AddMarkerEventCallback(registry, &listener->node, counter->callbacks);
            if (!listeners.empty())
                RemoveMarkerEventCallback(registry, &listeners.back()->node, counter->callbacks);
            listeners.push_back(std::move(listener));
            restart();
        }
        done.store(true);
        emitter.join();
        reader.join();
        RemoveMarkerEventCallback(registry, &listeners.back()->node, counter->callbacks);
        counter->WaitForWalksBeforeUnlink();
        return repeats.load();
    }
}

TEST_F(ProfilerRecorders, RestartedRecorderHandsNoEventTwiceToANewerListener)
{
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.RestartedBehindNewer"), nullptr, nullptr, nullptr, &counter);
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(counter, 4, kRecorderWrapAround);
    EXPECT_EQ(RepeatsWhileRestarting(*registry, counter, recorder, [&] {
                  StopRecorder(recorder);
                  StartRecorder(recorder);
              }),
              0);
}

// The stop on one thread, the start on another while the stop may still be running:
// the start must not relink the node any sooner.
TEST_F(ProfilerRecorders, RecorderRestartedOnAnotherThreadThanItsStopHandsNoEventTwice)
{
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.RestartedElsewhere"), nullptr, nullptr, nullptr, &counter);
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(counter, 4, kRecorderWrapAround);
    std::atomic<int> stopRequests{0};
    std::atomic<int> stopsDone{0};
    std::atomic<bool> done{false};
    // The hand-overs sleep rather than yield: beside the busy emitter and reader,
    // a yielding wait crawls through the rounds on a loaded machine.
    std::thread stopper([&] {
        for (int seen = 1;; ++seen)
        {
            WaitFor(stopRequests, seen);
            if (done.load())
                return;
            StopRecorder(recorder);
            Raise(stopsDone);
        }
    });
    int round = 0;
    EXPECT_EQ(RepeatsWhileRestarting(*registry, counter, recorder, [&] {
                  Raise(stopRequests);
                  while (recorder->IsRunning())
                      std::this_thread::yield();
                  StartRecorder(recorder);
                  ++round;
                  WaitFor(stopsDone, round);
                  if (!recorder->IsRunning())
                      StartRecorder(recorder);
              }),
              0);
    done.store(true);
    Raise(stopRequests);
    stopper.join();
}

// A handler that starts a recorder of its own marker would wait for its own walk, if
// the start waited for walks in progress there. Started from the handler, the
// recorder records the next event on the marker, whoever stopped it before.
TEST_F(ProfilerRecorders, RecorderStartedFromAHandlerOfItsMarkerRecordsTheNextEvent)
{
    struct Case
    {
        const char* counterName;
        bool stopInHandler;
    };
    const Case cases[] = {
        { "Test.StoppedInHandler", true },
        { "Test.StoppedBeforeTheHandler", false },
    };
    static NativeProfilerRecorder* s_Recorder;
    static bool s_StopInHandler;
    static bool s_Armed;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.counterName);
        ProfilerMarker* counter = nullptr;
        CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition(c.counterName), nullptr, nullptr, nullptr, &counter);
        s_Recorder = GetOrCreateRecorder(counter, 4, kRecorderWrapAround);
        s_StopInHandler = c.stopInHandler;
        s_Armed = true;
        StartRecorder(s_Recorder);
        if (!c.stopInHandler)
            StopRecorder(s_Recorder);
        ProfilerMarkerEventCallbackNode node{ [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {
                                                 if (!s_Armed)
                                                     return;
                                                 s_Armed = false;
                                                 if (s_StopInHandler)
                                                     StopRecorder(s_Recorder);
                                                 StartRecorder(s_Recorder);
                                             },
                                              nullptr };
        AddMarkerEventCallback(*registry, &node, counter->callbacks);
        RunWithin(std::chrono::seconds(20), "a start from a handler", [&] { Sample(counter, 1); });
        Sample(counter, 42);
        EXPECT_EQ(GetRecorderLastValue(s_Recorder), 42) << "the recorder listens again";
        RemoveMarkerEventCallback(*registry, &node, counter->callbacks);
        counter->WaitForWalksBeforeUnlink();
    }
}

// A handler of one marker restarts a recorder of another while a restart outside any
// walk waits for the walks of the first: a start made in the handler that waited
// too, for the walks of its own marker or its turn among waiters, would never return.
TEST_F(ProfilerRecorders, RecorderRestartedFromAHandlerOfAnotherMarkerWhileARestartWaits)
{
    ProfilerMarker* walked = nullptr;
    ProfilerMarker* other = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.WalkedWhileRestarting"), nullptr, nullptr, nullptr, &walked);
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.RestartedInHandler"), nullptr, nullptr, nullptr, &other);
    NativeProfilerRecorder* outside = GetOrCreateRecorder(walked, 4, kRecorderWrapAround);
    static NativeProfilerRecorder* s_Inside;
    s_Inside = GetOrCreateRecorder(other, 4, kRecorderWrapAround);
    StartRecorder(outside);
    StartRecorder(s_Inside);
    ProfilerMarkerEventCallbackNode node{ [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {
                                             StopRecorder(s_Inside);
                                             StartRecorder(s_Inside);
                                         },
                                          nullptr };
    AddMarkerEventCallback(*registry, &node, walked->callbacks);
    std::atomic<bool> done{false};
    std::thread emitter([&] {
        for (uint64_t number = 0; !done.load(); ++number)
            Sample(walked, number);
    });
    RunWithin(std::chrono::seconds(60), "restarts inside and outside handlers", [&] {
        for (int i = 0; i < 2000; ++i)
        {
            StopRecorder(outside);
            StartRecorder(outside);
        }
    });
    done.store(true);
    emitter.join();
    RemoveMarkerEventCallback(*registry, &node, walked->callbacks);
    walked->WaitForWalksBeforeUnlink();
    Sample(other, 42);
    EXPECT_EQ(GetRecorderLastValue(s_Inside), 42) << "the recorder restarted in the handler listens";
}

// Before a domain unload recorders are stopped under the recorder mutex, while a
// listener on another thread's walk of the same marker asks for a recorder, which
// takes that mutex: a stop waiting for that walk would never return.
// Every asked-for recorder is freed at the next frame tick: the emitter gets a
// budget of samples per tick, or a starved ticking thread lets the queue grow
// without bound.
TEST_F(ProfilerRecorders, DomainUnloadWhileAListenerAsksForRecorders)
{
    constexpr int kSamplesPerTick = 500;
    ProfilerMarker* counter = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.UnloadWithAsker"), nullptr, nullptr, nullptr, &counter);
    static ProfilerMarker* s_Other;
    s_Other = Marker("Test.UnloadAskedFor", kProfilerMarkerCounter);
    ProfilerMarkerEventCallbackNode node{ [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {
                                             if (NativeProfilerRecorder* asked = CreateRecorderForMarker(Handle(s_Other), 4, kRecorderOptionKeepAlive, nullptr))
                                                 ReleaseRecorder(asked);
                                         },
                                          nullptr };
    AddMarkerEventCallback(*registry, &node, counter->callbacks);
    std::atomic<bool> done{false};
    std::atomic<int> samplesLeft{0};
    std::thread emitter([&] {
        for (uint64_t number = 0; !done.load(); ++number)
        {
            if (samplesLeft.load() <= 0)
            {
                std::this_thread::yield();
                continue;
            }
            Sample(counter, number);
            samplesLeft.fetch_sub(1);
        }
    });
    RunWithin(std::chrono::seconds(60), "a domain unload", [&] {
        for (int i = 0; i < 200; ++i)
        {
            samplesLeft.store(kSamplesPerTick);
            // The emitter at work when the recorders are stopped, however little CPU it gets.
            while (samplesLeft.load() == kSamplesPerTick)
                std::this_thread::yield();
            NativeProfilerRecorder* recorder = CreateRecorderForMarker(Handle(counter), 4, kRecorderOptionStartImmediately, nullptr);
            ASSERT_NE(recorder, nullptr);
            StopNonPersistentRecorders();
            ProfilerFrameTick();
        }
    });
    done.store(true);
    emitter.join();
    RemoveMarkerEventCallback(*registry, &node, counter->callbacks);
    counter->WaitForWalksBeforeUnlink();
}

// A restart waits for its marker's walks; a frame callback that waits for another
// marker's walks (as freeing retired plug-in listeners does) holds the frame-callback
// lock, which the walked handler asks for. The waits must not take turns across markers.
TEST_F(ProfilerRecorders, RestartWaitAndAFrameCallbackWaitOnAnotherMarker)
{
    ProfilerMarker* walked = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.RestartWaitWalked"), nullptr, nullptr, nullptr, &walked);
    static ProfilerMarker* s_Quiet;
    s_Quiet = Marker("Test.RestartWaitQuiet", kProfilerMarkerCounter);
    static ProfilerMarkerRegistry* s_Registry;
    s_Registry = registry;
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(walked, 4, kRecorderWrapAround);
    StartRecorder(recorder);
    StopRecorder(recorder);
    static std::atomic<bool> s_InHandler;
    static std::atomic<bool> s_Armed;
    s_InHandler = false;
    s_Armed = true;
    ProfilerMarkerEventCallbackNode node{ [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {
                                             if (!s_Armed.exchange(false))
                                                 return;
                                             s_InHandler = true;
                                             // Long enough for the restart and the frame tick to be waiting.
                                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                             auto noop = [](void*) {};
                                             RegisterFrameCallback(*s_Registry, noop, nullptr);
                                             UnregisterFrameCallback(*s_Registry, noop, nullptr);
                                         },
                                          nullptr };
    AddMarkerEventCallback(*registry, &node, walked->callbacks);
    auto waitsForQuiet = [](void*) { s_Quiet->WaitForWalksBeforeUnlink(); };
    RegisterFrameCallback(*registry, waitsForQuiet, nullptr);
    RunWithin(std::chrono::seconds(20), "a restart and a frame callback waiting for walks of two markers", [&] {
        std::thread emitter([&] { Sample(walked, 1); });
        while (!s_InHandler.load())
            std::this_thread::yield();
        std::thread starter([&] { StartRecorder(recorder); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ProfilerFrameTick();
        starter.join();
        emitter.join();
    });
    UnregisterFrameCallback(*registry, waitsForQuiet, nullptr);
    RemoveMarkerEventCallback(*registry, &node, walked->callbacks);
    walked->WaitForWalksBeforeUnlink();
    Sample(walked, 5);
    EXPECT_EQ(GetRecorderLastValue(recorder), 5) << "the restarted recorder listens";
}

// A domain unload stops a recorder whose restart still waits for walks, and the next
// frame frees it: the restart reads the recorder once its wait is over. The chain lock,
// held meanwhile, keeps the restart from that read until the free has had its chance.
TEST_F(ProfilerRecorders, RestartWaitingWhileADomainUnloadFreesTheRecorder)
{
    ProfilerMarker* walked = nullptr;
    CreateCounter(ProfilerCounterValue{ 0 }, CounterDefinition("Test.RestartWaitFreed"), nullptr, nullptr, nullptr, &walked);
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(walked, 4, kRecorderWrapAround);
    StartRecorder(recorder);
    StopRecorder(recorder);
    static std::atomic<bool> s_InHandler;
    static std::atomic<bool> s_Armed;
    s_InHandler = false;
    s_Armed = true;
    ProfilerMarkerEventCallbackNode node{ [](const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {
                                             if (!s_Armed.exchange(false))
                                                 return;
                                             s_InHandler = true;
                                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                         },
                                          nullptr };
    AddMarkerEventCallback(*registry, &node, walked->callbacks);
    RunWithin(std::chrono::seconds(20), "a frame tick freeing a recorder a restart waits on", [&] {
        std::thread emitter([&] { Sample(walked, 1); });
        while (!s_InHandler.load())
            std::this_thread::yield();
        std::thread starter([&] { StartRecorder(recorder); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        StopNonPersistentRecorders();
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            SpinWriteGuard lock(registry->chainLock);
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        });
        while (!holding.load())
            std::this_thread::yield();
        ProfilerFrameTick();
        holder.join();
        starter.join();
        emitter.join();
    });
    RemoveMarkerEventCallback(*registry, &node, walked->callbacks);
    walked->WaitForWalksBeforeUnlink();
    EXPECT_FALSE(walked->HasListeners()) << "the freed recorder is left on the chain";
}
