#include "core/utilities/CallbackArray.h"
#include "core/threads/Mutex.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/ModuleInterfaces.h"
#include "core/utilities/ModuleRegistry.h"
#include "core/utilities/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
    std::vector<std::string> g_Calls;

    using IntArray = CallbackArray<int>;
    IntArray* g_Firing = nullptr;

    void First(int value) { g_Calls.push_back("first " + std::to_string(value)); }
    void Second(int value) { g_Calls.push_back("second " + std::to_string(value)); }
    void Third(int value) { g_Calls.push_back("third " + std::to_string(value)); }
    void RemovesItself(int value)
    {
        g_Calls.push_back("self " + std::to_string(value));
        g_Firing->Unregister(&RemovesItself);
    }
    void WithUserData(const void* user, int value)
    {
        g_Calls.push_back(std::string(static_cast<const char*>(user)) + " " + std::to_string(value));
    }
}

TEST(CallbackArray, FiresInRegistrationOrderPassingUserDataFirst)
{
    g_Calls.clear();
    IntArray array;
    array.Register(&First);
    array.Register(&WithUserData, "user");
    array.Register(&Second);
    array.Invoke(7);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{ "first 7", "user 7", "second 7" }));
}

TEST(CallbackArray, RemovalDuringFiringKeepsLaterCallbacksAndCompactsAfterwards)
{
    g_Calls.clear();
    IntArray array;
    g_Firing = &array;
    array.Register(&First);
    array.Register(&RemovesItself);
    array.Register(&Second);
    array.Register(&Third);
    array.Invoke(1);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{ "first 1", "self 1", "second 1", "third 1" }));
    EXPECT_EQ(array.size(), 3u);

    g_Calls.clear();
    array.Invoke(2);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{ "first 2", "second 2", "third 2" }));
}

TEST(CallbackArray, RemovalOutsideFiringClosesTheGapAndIgnoresUnknownEntries)
{
    g_Calls.clear();
    IntArray array;
    array.Register(&First);
    array.Register(&Second);
    array.Register(&WithUserData, "a");
    array.Unregister(&WithUserData, "b");
    array.Unregister(&Third);
    array.Unregister(&First);
    EXPECT_EQ(array.size(), 2u);
    EXPECT_FALSE(array.IsRegistered(&First));
    EXPECT_TRUE(array.IsRegistered(&WithUserData, "a"));
    array.Invoke(3);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{ "second 3", "a 3" }));
}

TEST(CallbackArray, TheHundredTwentyNinthRegistrationFailsAndKeepsTheOthers)
{
    g_Calls.clear();
    IntArray array;
    for (uint32_t i = 0; i < callbackarray::kMaxCallback; ++i)
        ASSERT_TRUE(array.Register(&First));
    LogCapture log;
    EXPECT_FALSE(array.Register(&Second));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Callback registration failed. Increase kMaxCallback.");
    EXPECT_EQ(log.entries()[0].mode, kLogError);
    EXPECT_EQ(array.size(), 128u);
    array.Invoke(0);
    EXPECT_EQ(g_Calls.size(), 128u);
    EXPECT_EQ(g_Calls.back(), "first 0");
}

namespace
{
    // Named entries of one array; the entry "b" changes the array from inside its call.
    struct ChangingFiring
    {
        IntArray array;
        std::vector<std::string> calls;
        void (*change)(ChangingFiring&) = nullptr;
        bool changed = false;
    };
    ChangingFiring* g_Changing = nullptr;
    void Named(const void* name, int)
    {
        ChangingFiring& firing = *g_Changing;
        firing.calls.push_back(static_cast<const char*>(name));
        if (std::string(static_cast<const char*>(name)) == "b" && !firing.changed)
        {
            firing.changed = true;
            firing.change(firing);
        }
    }
}

// A listener may close what is being announced: it takes itself or others
// out, or adds one, from inside its call. Later entries taken out are
// skipped, earlier ones and itself are not called again, and the next firing
// sees the array as left.
TEST(CallbackArray, EntriesChangedFromInsideACallDuringFiring)
{
    struct Case
    {
        const char* name;
        void (*change)(ChangingFiring&);
        std::vector<std::string> thisFiring;
        std::vector<std::string> nextFiring;
    };
    const Case cases[] = {
        { "removes itself", [](ChangingFiring& f) { f.array.Unregister(&Named, "b"); }, { "a", "b", "c" }, { "a", "c" } },
        { "removes a later one", [](ChangingFiring& f) { f.array.Unregister(&Named, "c"); }, { "a", "b" }, { "a", "b" } },
        { "removes an earlier one", [](ChangingFiring& f) { f.array.Unregister(&Named, "a"); }, { "a", "b", "c" }, { "b", "c" } },
        { "removes all but itself", [](ChangingFiring& f) {
              f.array.Unregister(&Named, "a");
              f.array.Unregister(&Named, "c");
          }, { "a", "b" }, { "b" } },
        { "replaces a later one", [](ChangingFiring& f) {
              f.array.Unregister(&Named, "c");
              f.array.Register(&Named, "d");
          }, { "a", "b", "d" }, { "a", "b", "d" } },
        { "registers itself again", [](ChangingFiring& f) {
              f.array.Unregister(&Named, "b");
              f.array.Register(&Named, "b");
          }, { "a", "b", "c" }, { "a", "c", "b" } },
        { "registers an earlier one again", [](ChangingFiring& f) {
              f.array.Unregister(&Named, "a");
              f.array.Register(&Named, "a");
          }, { "a", "b", "c" }, { "b", "c", "a" } },
        { "registers an earlier one again twice", [](ChangingFiring& f) {
              for (int round = 0; round < 2; ++round)
              {
                  f.array.Unregister(&Named, "a");
                  f.array.Register(&Named, "a");
              }
          }, { "a", "b", "c" }, { "b", "c", "a" } },
        { "registers itself again twice", [](ChangingFiring& f) {
              for (int round = 0; round < 2; ++round)
              {
                  f.array.Unregister(&Named, "b");
                  f.array.Register(&Named, "b");
              }
          }, { "a", "b", "c" }, { "a", "c", "b" } },
        { "registers a later one again", [](ChangingFiring& f) {
              f.array.Unregister(&Named, "c");
              f.array.Register(&Named, "c");
          }, { "a", "b", "c" }, { "a", "b", "c" } },
        { "clears the array and registers itself again", [](ChangingFiring& f) {
              f.array.Clear();
              f.array.Register(&Named, "b");
          }, { "a", "b" }, { "b" } },
        { "clears the array", [](ChangingFiring& f) { f.array.Clear(); }, { "a", "b" }, {} },
        { "clears the array and registers another, an earlier one and itself again", [](ChangingFiring& f) {
              f.array.Clear();
              for (const char* name : { "d", "a", "b" })
                  f.array.Register(&Named, name);
          }, { "a", "b", "d" }, { "d", "a", "b" } },
        { "fires it again and removes a later one inside", [](ChangingFiring& f) {
              f.array.Invoke(0);
              f.array.Unregister(&Named, "c");
          }, { "a", "b", "a", "b", "c" }, { "a", "b" } },
    };
    for (const Case& c : cases)
    {
        ChangingFiring firing;
        g_Changing = &firing;
        firing.change = c.change;
        for (const char* name : { "a", "b", "c" })
            firing.array.Register(&Named, name);
        firing.array.Invoke(1);
        EXPECT_EQ(firing.calls, c.thisFiring) << c.name;
        firing.calls.clear();
        firing.array.Invoke(2);
        EXPECT_EQ(firing.calls, c.nextFiring) << c.name;
        EXPECT_EQ(firing.array.size(), c.nextFiring.size()) << c.name;
    }
    g_Changing = nullptr;
}

namespace
{
    // Re-arms itself on every call, as a one-shot listener that stays interested does.
    template<typename Array>
    struct ReArming
    {
        static inline Array* array = nullptr;
        static inline int calls = 0;
        static void Call(int)
        {
            ++calls;
            array->Unregister(&Call);
            array->Register(&Call);
        }
    };

    // The listener sits second among `size` entries.
    template<typename Array>
    void ExpectReArmingRunsOncePerFiring(const char* name, uint32_t size)
    {
        using Listener = ReArming<Array>;
        Array array;
        Listener::array = &array;
        Listener::calls = 0;
        array.Register(&First);
        array.Register(&Listener::Call);
        while (array.size() < size)
            array.Register(&Second);
        LogCapture log;
        for (int firing = 1; firing <= 3; ++firing)
        {
            array.Invoke(firing);
            EXPECT_EQ(Listener::calls, firing) << name << ", " << size << " entries";
            EXPECT_EQ(array.size(), size) << name;
            EXPECT_TRUE(array.IsRegistered(&Listener::Call)) << name << ", " << size << " entries";
        }
        EXPECT_TRUE(log.entries().empty()) << name;
        Listener::array = nullptr;
    }

    void Throws(int) { throw std::runtime_error("callback failed"); }
}

// A callback that throws out of the firing must not leave the array firing
// forever, where removals would only clear slots and fill it up.
TEST(CallbackArray, AThrowingCallbackEndsTheFiringAndLaterRemovalsCompact)
{
    IntArray array;
    array.Register(&First);
    array.Register(&Throws);
    array.Register(&Second);
    EXPECT_THROW(array.Invoke(1), std::runtime_error);
    array.Unregister(&First);
    EXPECT_EQ(array.size(), 2u);
    EXPECT_FALSE(array.IsRegistered(&First));

    // A throw after a removal made during the firing compacts that slot too.
    IntArray removing;
    g_Firing = &removing;
    removing.Register(&RemovesItself);
    removing.Register(&Throws);
    EXPECT_THROW(removing.Invoke(2), std::runtime_error);
    EXPECT_EQ(removing.size(), 1u);
}

namespace
{
    void FailsFirst(int value)
    {
        g_Calls.push_back("fails first " + std::to_string(value));
        throw std::runtime_error("first failure");
    }
    void FailsLater(int value)
    {
        g_Calls.push_back("fails later " + std::to_string(value));
        throw std::runtime_error("later failure");
    }

    // Fires `listeners` once and returns what the caller caught ("" for nothing).
    template <typename Array>
    std::string FireCatching(const std::vector<void (*)(int)>& listeners)
    {
        Array array;
        for (auto listener : listeners)
            array.Register(listener);
        g_Calls.clear();
        std::string caught;
        try
        {
            array.Invoke(3);
        }
        catch (const std::runtime_error& error)
        {
            caught = error.what();
        }
        EXPECT_EQ(array.size(), listeners.size());
        return caught;
    }
}

// A listener that throws keeps none after it from hearing; the caller still
// gets the first throw, and a later one gives way to it.
TEST(CallbackArray, EveryListenerHearsPastAThrowAndTheFirstThrowGoesOn)
{
    struct Case
    {
        const char* name;
        std::vector<void (*)(int)> listeners;
        std::vector<std::string> calls;
        const char* caught;
    };
    const Case cases[] = {
        { "one throw between two", { &First, &FailsFirst, &Second }, { "first 3", "fails first 3", "second 3" }, "first failure" },
        { "two throws", { &FailsFirst, &First, &FailsLater, &Second },
          { "fails first 3", "first 3", "fails later 3", "second 3" }, "first failure" },
        { "throw last", { &First, &Second, &FailsLater }, { "first 3", "second 3", "fails later 3" }, "later failure" },
        { "no throw", { &First, &Second }, { "first 3", "second 3" }, "" },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FireCatching<IntArray>(c.listeners), c.caught) << c.name;
        EXPECT_EQ(g_Calls, c.calls) << c.name;
        EXPECT_EQ((FireCatching<BasicCallbackArray<Mutex, int>>(c.listeners)), c.caught) << c.name << " (locked)";
        EXPECT_EQ(g_Calls, c.calls) << c.name << " (locked)";
    }
}

namespace
{
    // Locked like the log's array, which any thread fires.
    using LockedArray = BasicCallbackArray<Mutex, int>;
    LockedArray* g_LockedFiring = nullptr;

    struct SlowCallContext
    {
        std::atomic<bool> entered{ false };
        std::atomic<bool> left{ false };
    };
    void SlowCall(const void* user, int)
    {
        auto* context = static_cast<SlowCallContext*>(const_cast<void*>(user));
        context->entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        context->left = true;
    }
    void RemovesItselfFromLockedArray(int value)
    {
        g_Calls.push_back("self " + std::to_string(value));
        g_LockedFiring->Unregister(&RemovesItselfFromLockedArray);
    }
}

// Registered again from inside its own call, a callback must not be reached
// again in the same firing, where it would re-arm until the array is full.
// In a full array it keeps its place: it took none more.
TEST(CallbackArray, ACallbackRegisteringItselfAgainRunsOncePerFiring)
{
    g_Calls.clear();
    for (const uint32_t size : { 3u, callbackarray::kMaxCallback })
    {
        ExpectReArmingRunsOncePerFiring<IntArray>("unlocked", size);
        ExpectReArmingRunsOncePerFiring<LockedArray>("locked", size);
    }
}

namespace
{
    // A full array of "a", "b", "c" and fillers; "b" clears it from inside its
    // call and registers `names`.
    template<typename Array>
    struct Refilling
    {
        static inline Array* array = nullptr;
        static inline std::vector<std::string> calls;
        static inline const std::vector<const char*>* names = nullptr;
        static inline bool refilled = false;
        static void Named(const void* name, int)
        {
            calls.push_back(static_cast<const char*>(name));
            if (std::string(static_cast<const char*>(name)) != "b" || refilled)
                return;
            refilled = true;
            array->Clear();
            for (const char* refill : *names)
                EXPECT_TRUE(array->Register(&Named, refill)) << refill;
        }
        static void Filler(int) {}

        static void Expect(const char* name, const std::vector<const char*>& refills, const std::vector<std::string>& thisFiring,
                           const std::vector<std::string>& nextFiring)
        {
            Array filled;
            array = &filled;
            names = &refills;
            refilled = false;
            calls.clear();
            for (const char* entry : { "a", "b", "c" })
                filled.Register(&Named, entry);
            while (filled.size() < callbackarray::kMaxCallback)
                filled.Register(&Filler);
            LogCapture log;
            filled.Invoke(1);
            EXPECT_EQ(calls, thisFiring) << name;
            calls.clear();
            filled.Invoke(2);
            EXPECT_EQ(calls, nextFiring) << name;
            EXPECT_EQ(filled.size(), nextFiring.size()) << name;
            EXPECT_TRUE(log.entries().empty()) << name;
            array = nullptr;
        }
    };
}

// Cleared during a firing, a full array keeps its entries in place until the
// firing ends, yet it holds none: what is registered next takes the places the
// firing has yet to reach, and runs in that firing, rather than being refused.
TEST(CallbackArray, AFullArrayClearedDuringAFiringTakesNewEntries)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> refills;
        std::vector<std::string> thisFiring;
        std::vector<std::string> nextFiring;
    };
    const Case cases[] = {
        { "two others", { "d", "e" }, { "a", "b", "d", "e" }, { "d", "e" } },
        { "itself and another", { "b", "d" }, { "a", "b", "d" }, { "b", "d" } },
        { "another, an earlier one and itself", { "d", "a", "b" }, { "a", "b", "d" }, { "d", "a", "b" } },
    };
    for (const Case& c : cases)
    {
        Refilling<IntArray>::Expect(c.name, c.refills, c.thisFiring, c.nextFiring);
        Refilling<LockedArray>::Expect(c.name, c.refills, c.thisFiring, c.nextFiring);
    }
}

namespace
{
    // The first call holds its firing open while nested firings walk every
    // entry and "cycled" is registered and taken out again and again.
    template<typename Array>
    struct Cycling
    {
        static inline Array* array = nullptr;
        static inline int cycledCalls = 0;
        static inline int refused = 0;
        static void Cycled(int) { ++cycledCalls; }
        static void Later(int) {}
        static void Holds(int depth)
        {
            if (depth != 0)
                return;
            for (uint32_t i = 0; i < 2 * callbackarray::kMaxCallback; ++i)
            {
                refused += array->Register(&Cycled) ? 0 : 1;
                array->Invoke(1);
                array->Unregister(&Cycled);
            }
            refused += array->Register(&Later) ? 0 : 1;
        }

        static void Expect(const char* name)
        {
            Array holding;
            array = &holding;
            cycledCalls = 0;
            refused = 0;
            holding.Register(&Holds);
            LogCapture log;
            holding.Invoke(0);
            EXPECT_EQ(refused, 0) << name;
            EXPECT_EQ(cycledCalls, static_cast<int>(2 * callbackarray::kMaxCallback)) << name;
            EXPECT_TRUE(holding.IsRegistered(&Later)) << name;
            EXPECT_EQ(holding.size(), 2u) << name;
            EXPECT_TRUE(log.entries().empty()) << name;
            array = nullptr;
        }
    };
}

// Taken out during a firing, an entry keeps its slot until the last firing
// ends; one callback registered and taken out again many times meanwhile must
// not use up the array for the others.
TEST(CallbackArray, ACallbackCycledWhileAFiringStaysOpenLeavesRoomForOthers)
{
    Cycling<IntArray>::Expect("unlocked");
    Cycling<LockedArray>::Expect("locked");
}

namespace
{
    // Firing with 1 or 2 stays inside until that firing's call is let go.
    struct HeldCallContext
    {
        std::atomic<int> inside[3] = {};
        std::atomic<bool> release[3] = {};
    };
    void HeldCall(const void* user, int who)
    {
        auto* context = static_cast<HeldCallContext*>(const_cast<void*>(user));
        ++context->inside[who];
        while (!context->release[who])
            std::this_thread::yield();
        --context->inside[who];
    }
    void Filler(const void*, int) {}

    template<typename Done>
    bool WaitFor(Done done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return done();
    }
}

// A remover waits for the calls of the registration it took out, not for those
// of the registration that took its slot back meanwhile.
TEST(CallbackArray, LockedRemoverDoesNotWaitForTheCallsOfARegistrationThatTookItsSlotBack)
{
    LockedArray array;
    HeldCallContext context;
    static char fillers[callbackarray::kMaxCallback - 1];
    ASSERT_TRUE(array.Register(&HeldCall, &context));
    for (char& filler : fillers)
        ASSERT_TRUE(array.Register(&Filler, &filler));
    std::thread first([&] { array.Invoke(1); });
    ASSERT_TRUE(WaitFor([&] { return context.inside[1] == 1; }));
    std::atomic<bool> removed{ false };
    std::thread remover([&] {
        array.Unregister(&HeldCall, &context);
        removed = true;
    });
    ASSERT_TRUE(WaitFor([&] { return !array.IsRegistered(&HeldCall, &context); }));
    EXPECT_TRUE(array.Register(&HeldCall, &context));
    std::thread second([&] { array.Invoke(2); });
    EXPECT_TRUE(WaitFor([&] { return context.inside[2] == 1; }));
    context.release[1] = true;
    EXPECT_TRUE(WaitFor([&] { return removed.load(); })) << "the remover waited for the later registration's call";
    EXPECT_EQ(context.inside[2], 1);
    context.release[2] = true;
    first.join();
    remover.join();
    second.join();
    EXPECT_TRUE(array.IsRegistered(&HeldCall, &context));
}

// The caller of a removal frees the user data next: no other thread may still
// be inside the call.
TEST(CallbackArray, LockedRemovalReturnsAfterAnotherThreadsCallEnds)
{
    LockedArray array;
    SlowCallContext context;
    array.Register(&SlowCall, &context);
    std::thread firing([&] { array.Invoke(1); });
    while (!context.entered)
        std::this_thread::yield();
    array.Unregister(&SlowCall, &context);
    EXPECT_TRUE(context.left);
    firing.join();
    EXPECT_EQ(array.size(), 0u);
}

// Its own call, on its own thread, is not waited for.
TEST(CallbackArray, LockedCallbackRemovesItselfWhileFiring)
{
    g_Calls.clear();
    LockedArray array;
    g_LockedFiring = &array;
    array.Register(&First);
    array.Register(&RemovesItselfFromLockedArray);
    array.Register(&Second);
    array.Invoke(1);
    array.Invoke(2);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{ "first 1", "self 1", "second 1", "first 2", "second 2" }));
    EXPECT_EQ(array.size(), 2u);

    // Clearing while another thread is inside a call empties the array once the call ends.
    SlowCallContext context;
    array.Register(&SlowCall, &context);
    std::thread firing([&] { array.Invoke(3); });
    while (!context.entered)
        std::this_thread::yield();
    array.Clear();
    firing.join();
    EXPECT_EQ(array.size(), 0u);
    g_Calls.clear();
    array.Register(&First);
    array.Invoke(4);
    array.Unregister(&First);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{ "first 4" }));
    EXPECT_EQ(array.size(), 0u);
}

namespace
{
    // Firing with 1 removes the callback from inside its call once both firings
    // are inside; firing with 2 stays inside a while.
    struct SharedCallContext
    {
        LockedArray* array = nullptr;
        std::atomic<int> entered{ 0 };
        std::atomic<bool> left{ false };
    };
    void SharedCall(const void* user, int who)
    {
        auto* context = static_cast<SharedCallContext*>(const_cast<void*>(user));
        ++context->entered;
        if (who == 1)
        {
            while (context->entered < 2)
                std::this_thread::yield();
            context->array->Unregister(&SharedCall, user);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        context->left = true;
    }
}

// An entry already taken out while another thread is inside its call: a later
// removal of it still returns only once that call ends, so that its user data may go.
TEST(CallbackArray, LockedRemovalOfAnEntryAlreadyTakenOutWaitsForCallsInFlight)
{
    struct Case
    {
        const char* name;
        std::vector<int> firings;
        bool clears;
    };
    const Case cases[] = {
        { "removed by another thread inside its call", { 1, 2 }, false },
        { "cleared while a thread is inside its call", { 2 }, true },
    };
    for (const Case& c : cases)
    {
        LockedArray array;
        SharedCallContext context;
        context.array = &array;
        if (c.firings.size() == 1)
            context.entered = 1;
        array.Register(&SharedCall, &context);
        std::vector<std::thread> firing;
        for (int who : c.firings)
            firing.emplace_back([&array, who] { array.Invoke(who); });
        while (context.entered < 2)
            std::this_thread::yield();
        if (c.clears)
            array.Clear();
        while (array.IsRegistered(&SharedCall, &context))
            std::this_thread::yield();
        array.Unregister(&SharedCall, &context);
        EXPECT_TRUE(context.left) << c.name;
        for (std::thread& thread : firing)
            thread.join();
        EXPECT_EQ(array.size(), 0u) << c.name;
    }
}

namespace
{
    // Firing 1 takes its entry out and registers it again inside its call;
    // firing 2 then calls the new entry. Each removes the pair from inside its
    // own call: firing 1 first, firing 2 once the new entry is taken out.
    struct TwoEntriesCallContext
    {
        LockedArray* array = nullptr;
        std::atomic<bool> registeredAgain{ false };
        std::atomic<bool> secondInside{ false };
        std::atomic<int> done{ 0 };
    };
    void TwoEntriesCall(const void* user, int who)
    {
        auto* context = static_cast<TwoEntriesCallContext*>(const_cast<void*>(user));
        if (who == 1)
        {
            context->array->Unregister(&TwoEntriesCall, user);
            context->array->Register(&TwoEntriesCall, user);
            context->registeredAgain = true;
            while (!context->secondInside)
                std::this_thread::yield();
        }
        else
        {
            context->secondInside = true;
            while (context->array->IsRegistered(&TwoEntriesCall, user))
                std::this_thread::yield();
        }
        context->array->Unregister(&TwoEntriesCall, user);
        ++context->done;
    }
}

// Two threads, each inside a different entry of one callback, both take it
// out: neither may wait for the other for good.
TEST(CallbackArray, LockedRemovalsFromInsideTwoEntriesOfOneCallbackBothReturn)
{
    // Left to the stuck threads when they never return.
    auto* array = new LockedArray();
    auto* context = new TwoEntriesCallContext();
    context->array = array;
    array->Register(&TwoEntriesCall, context);
    std::thread first([=] { array->Invoke(1); });
    while (!context->registeredAgain)
        std::this_thread::yield();
    std::thread second([=] { array->Invoke(2); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (context->done < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (context->done < 2)
    {
        first.detach();
        second.detach();
        FAIL() << "the two removals wait for each other";
    }
    first.join();
    second.join();
    EXPECT_EQ(array->size(), 0u);
    delete context;
    delete array;
}

namespace
{
    // Inside its call on another thread the callback's entry is taken out and
    // registered again; the call then stays inside a while.
    struct ReRegisteredCallContext
    {
        LockedArray* array = nullptr;
        bool clears = false;
        std::atomic<bool> registeredAgain{ false };
        std::atomic<bool> left{ false };
    };
    void ReRegisteredCall(const void* user, int)
    {
        auto* context = static_cast<ReRegisteredCallContext*>(const_cast<void*>(user));
        if (context->clears)
            context->array->Clear();
        else
            context->array->Unregister(&ReRegisteredCall, user);
        context->array->Register(&ReRegisteredCall, user);
        context->registeredAgain = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        context->left = true;
    }
}

// The entry found live is not the one being called: the removal still returns
// only once the call of the callback's earlier entry ends.
TEST(CallbackArray, LockedRemovalWaitsForACallOfTheEntryItReplaced)
{
    struct Case
    {
        const char* name;
        bool clears;
    };
    const Case cases[] = {
        { "taken out and registered again by its own call", false },
        { "cleared and registered again by its own call", true },
    };
    for (const Case& c : cases)
    {
        LockedArray array;
        ReRegisteredCallContext context;
        context.array = &array;
        context.clears = c.clears;
        array.Register(&ReRegisteredCall, &context);
        std::thread firing([&] { array.Invoke(1); });
        while (!context.registeredAgain)
            std::this_thread::yield();
        array.Unregister(&ReRegisteredCall, &context);
        EXPECT_TRUE(context.left) << c.name;
        firing.join();
        EXPECT_EQ(array.size(), 0u) << c.name;
    }
}

namespace
{
    // Two firings are inside the callback's one entry of a full array. The
    // first takes it out; the test registers it again, which brings the same
    // slot back; then the second takes it out too.
    struct FullSlotCallContext
    {
        LockedArray* array = nullptr;
        std::atomic<int> inside{ 0 };
        std::atomic<bool> registeredAgain{ false };
        std::atomic<int> done{ 0 };
    };
    void FullSlotCall(const void* user, int who)
    {
        auto* context = static_cast<FullSlotCallContext*>(const_cast<void*>(user));
        ++context->inside;
        while (context->inside < 2)
            std::this_thread::yield();
        if (who == 2)
        {
            while (!context->registeredAgain)
                std::this_thread::yield();
        }
        context->array->Unregister(&FullSlotCall, user);
        ++context->done;
    }
    void FillsASlot(const void*, int) {}
}

// Both removers were inside the call before the slot came back: neither may
// wait for the other for good.
TEST(CallbackArray, LockedRemovalsFromInsideAnEntryBroughtBackInAFullArrayBothReturn)
{
    // Left to the stuck threads when they never return.
    auto* array = new LockedArray();
    auto* context = new FullSlotCallContext();
    static int fillers[callbackarray::kMaxCallback - 1];
    context->array = array;
    array->Register(&FullSlotCall, context);
    for (int& filler : fillers)
        array->Register(&FillsASlot, &filler);
    std::thread first([=] { array->Invoke(1); });
    std::thread second([=] { array->Invoke(2); });
    while (array->IsRegistered(&FullSlotCall, context))
        std::this_thread::yield();
    EXPECT_TRUE(array->Register(&FullSlotCall, context));
    context->registeredAgain = true;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (context->done < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (context->done < 2)
    {
        first.detach();
        second.detach();
        FAIL() << "the two removals wait for each other";
    }
    first.join();
    second.join();
    EXPECT_FALSE(array->IsRegistered(&FullSlotCall, context));
    EXPECT_EQ(array->size(), callbackarray::kMaxCallback - 1);
    delete context;
    delete array;
}

namespace
{
    // Registered while this unit's statics are built, before main: the arrays
    // must already exist then and must not be reset by anything later.
    int g_FiredAfterStaticRegistration = 0;
    void CountStaticRegistration() { ++g_FiredAfterStaticRegistration; }
    const bool g_RegisteredDuringStaticInitialisation = GetGlobalCallbacks().unfired27.Register(&CountStaticRegistration);
}

TEST(GlobalCallbacks, UsableFromStaticInitialisationOnward)
{
    ASSERT_TRUE(g_RegisteredDuringStaticInitialisation);
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    EXPECT_TRUE(callbacks.unfired27.IsRegistered(&CountStaticRegistration));
    // The registration stays, so that a repeated run finds it too; nothing else fires this array.
    const int fired = g_FiredAfterStaticRegistration;
    callbacks.unfired27.Invoke();
    EXPECT_EQ(g_FiredAfterStaticRegistration, fired + 1);
}

namespace
{
    ModuleClassPair g_Pairs[2] = {};
    const ModuleDescriptor g_ScriptingDescriptor{ nullptr, 0 };
    const ModuleDescriptor g_AudioDescriptor{ g_Pairs, 2 };
    std::vector<std::string> g_ModuleEvents;

    void ScriptingInitialize() { g_ModuleEvents.push_back("scripting init"); }
    void AudioInitialize() { g_ModuleEvents.push_back("audio init"); }
    void AudioCleanup() { g_ModuleEvents.push_back("audio cleanup"); }
    void StartupRecord(void*) { g_ModuleEvents.push_back("startup record"); }

    void RegisterScripting(ModuleRegistry& registry) { registry.RegisterModule(g_ScriptingDescriptor, &ScriptingInitialize, nullptr); }
    void RegisterAll(ModuleRegistry& registry)
    {
        RegisterScripting(registry);
        registry.RegisterModule(g_AudioDescriptor, &AudioInitialize, &AudioCleanup);
    }
    void OnRegistration(ModuleRegistry&) { g_ModuleEvents.push_back("registration callback"); }
}

TEST(ModuleRegistry, FirstUseRegistersScriptingFirstThenEveryModuleOnce)
{
    g_ModuleEvents.clear();
    AutoInitializeAndCleanup record(&StartupRecord, nullptr, 0);
    ModuleRegistry& registry = GetModuleRegistry();
    EXPECT_FALSE(registry.modulesRegistered);
    registry.registrationCallbacks.Register(&OnRegistration);

    EnsureModulesRegistered(registry, &RegisterScripting, &RegisterAll);
    EnsureModulesRegistered(registry, &RegisterScripting, &RegisterAll);

    ASSERT_EQ(registry.descriptors.size(), 3u);
    EXPECT_EQ(registry.descriptors[0], &g_ScriptingDescriptor);
    EXPECT_EQ(registry.descriptors[1], &g_ScriptingDescriptor);
    EXPECT_EQ(registry.descriptors[2], &g_AudioDescriptor);
    EXPECT_EQ(registry.cleanupCallbacks.size(), 1u);
    // Start-up records run before the registration callbacks; module callbacks are not fired here.
    EXPECT_EQ(g_ModuleEvents, (std::vector<std::string>{ "startup record", "registration callback" }));

    registry.initializeCallbacks.Invoke();
    EXPECT_EQ(g_ModuleEvents.back(), "audio init");
    EXPECT_EQ(g_ModuleEvents[g_ModuleEvents.size() - 3], "scripting init");

    // The clean-up pass frees the registry; the next use gets a fresh, unregistered one.
    ExecuteCleanupCallbacks();
    EXPECT_FALSE(GetModuleRegistry().modulesRegistered);
    EXPECT_TRUE(GetModuleRegistry().descriptors.empty());
    ExecuteCleanupCallbacks();
}

TEST(ModuleInterfaces, AnalyticsEventsReachOnlyAnInstalledModule)
{
    struct Recorder : IAnalytics
    {
        void ForwardEvent(const char* name, const char* payload) override { events.push_back(std::string(name) + ":" + payload); }
        std::vector<std::string> events;
    } recorder;

    SendAnalyticsEvent("appStart", "{}");
    SetAnalyticsInterface(&recorder);
    SendAnalyticsEvent("appStart", "{}");
    SetAnalyticsInterface(nullptr);
    SendAnalyticsEvent("appStart", "{}");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{ "appStart:{}" }));
}
