/*
 * Drives CMMotionManager through scripted sample sources and checks what it reports, on which
 * thread, and what a stop leaves behind. A source is installed for the whole process, then a
 * started sensor reads it either on the caller's thread, through the getters, or on a pusher
 * thread that queues the handler. The handlers go to the main queue, so a test has to run the main
 * loop itself before it sees an update. Promises with bounded waits put a stop or the manager's
 * end in the middle of a reading, and turn most deadlocks into failures instead of hangs.
 */
#include "sdk/apple/coremotion/CMMotionManager.h"

#include "sdk/apple/dispatch/RunLoopCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Gives a steady motion whose only changing part is the z rotation rate, a count of the reads so
// far.
class SpinningSource : public CMMotionSampleSource {
public:
    bool gyro = true;
    bool hasGyro() const override { return gyro; }
    CMMotionSample sample(double) override
    {
        CMMotionSample s;
        // The count tells one reading from the next, so a test can see whether the source was read
        // again.
        s.rotationRate = {0.5, 0, static_cast<double>(++reads)};
        s.gravity = {0, -1, 0};
        s.userAcceleration = {0.25, 0.5, 0};
        s.attitude = {0, 0, 0.7071067811865476, 0.7071067811865476};
        return s;
    }
    // Atomic because pushers read the source on their own threads, and those of two runs may
    // overlap for a moment.
    std::atomic<int> reads{0};
};

// Asks the manager something from another thread while a reading is taken, and
// waits a bounded time for the answer instead of hanging when the read holds a lock.
class AskingSource : public CMMotionSampleSource {
public:
    std::function<void()> ask;
    bool answered = false;
    std::thread asker;
    CMMotionSample sample(double) override
    {
        // Once started, the asker stays joinable until the test joins it, so only the first
        // reading after ask is set puts the question.
        if (ask && !asker.joinable()) {
            // The thread co-owns the promise: if the wait below times out, sample returns and a
            // late answer still has a live promise to set.
            auto done = std::make_shared<std::promise<void>>();
            auto answer = done->get_future();
            asker = std::thread([this, done] {
                ask();
                done->set_value();
            });
            // If the manager held the sensor's mutex across the reading, the question would block
            // until this wait ran out and answered would stay false.
            answered = answer.wait_for(5s) == std::future_status::ready;
        }
        return {};
    }
};

// The installed source is process-wide, so each test takes its own out again; otherwise the next
// would find sensors available.
class CMMotionManagerTest : public ::testing::Test {
protected:
    void TearDown() override { CMMotionManager::setSampleSource(nullptr); }
};

TEST_F(CMMotionManagerTest, UnavailableWithoutASampleSource)
{
    CMMotionManager manager;
    EXPECT_FALSE(manager.isGyroAvailable());
    EXPECT_FALSE(manager.isAccelerometerAvailable());
    EXPECT_FALSE(manager.isDeviceMotionAvailable());
    manager.startGyroUpdates();
    // The start returns before it makes a pusher, so this handler is not queued; if it were to
    // run, it would fail the test.
    manager.startDeviceMotionUpdatesToQueue(NSOperationQueue::mainQueue(), [](auto, auto) { FAIL(); });
    EXPECT_FALSE(manager.isGyroActive());
    EXPECT_FALSE(manager.isDeviceMotionActive());
    EXPECT_EQ(manager.gyroData(), nullptr);
}

TEST_F(CMMotionManagerTest, PullReadsTheSourceWhileActive)
{
    auto source = std::make_shared<SpinningSource>();
    CMMotionManager::setSampleSource(source);
    CMMotionManager manager;
    // Nothing has been read and the sensor is not active, so there is no last reading to fall back
    // on.
    EXPECT_EQ(manager.gyroData(), nullptr);
    manager.startGyroUpdates();
    manager.startAccelerometerUpdates();
    manager.startDeviceMotionUpdates();
    EXPECT_TRUE(manager.isGyroActive());

    EXPECT_EQ(manager.gyroData()->rotationRate.x, 0.5);
    // The accelerometer reports the sum of both parts: x is 0 + 0.25 and y is -1 + 0.5 = -0.5.
    // Device motion below keeps them apart.
    const auto acceleration = manager.accelerometerData()->acceleration;
    EXPECT_EQ(acceleration.x, 0.25);
    EXPECT_EQ(acceleration.y, -0.5);
    const auto motion = manager.deviceMotion();
    EXPECT_EQ(motion->gravity.y, -1);
    EXPECT_EQ(motion->userAcceleration.y, 0.5);
    EXPECT_NEAR(motion->attitude->quaternion().w, 0.7071, 1e-4);

    manager.stopGyroUpdates();
    EXPECT_FALSE(manager.isGyroActive());
    // The last reading stays.
    const double lastZ = manager.gyroData()->rotationRate.z;
    // Each read of the source would raise z by one, so an equal value shows that a stopped sensor
    // returns its stored reading.
    EXPECT_EQ(manager.gyroData()->rotationRate.z, lastZ);
}

// Returns whatever the test last stored. The field has no lock, which works because these tests
// use the pull form, where sample runs on the test's own thread.
class FixedSource : public CMMotionSampleSource {
public:
    CMMotionSample fixed;
    CMMotionSample sample(double) override { return fixed; }
};

// The sensors never report a value that is not a number or infinite: such a
// value from the source reads as rest, and an attitude holding one as none.
TEST_F(CMMotionManagerTest, ValuesThatAreNoFiniteNumberReadAsRest)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        CMMotionSample sample;
        double rateX, accelerationY, gravityZ, userX, attitudeW;
    };
    // The numbers after each sample are the expected values, in the order of the fields above. Bad
    // components of a vector are zeroed one by one, but one bad component replaces the whole
    // attitude: {0, 0, NaN, 0.8} gives w = 1, not 0.8. In the sum row each 1e308 is already past a
    // float, so both parts read 0 before they are added.
    const Case cases[] = {
        {"finite", {{1, 0, 0}, {0, 0, -1}, {0.5, 0.25, 0}, {0, 0, 0.6, 0.8}}, 1, 0.25, -1, 0.5, 0.8},
        {"rate not a number", {{kNaN, 0, 0}, {0, 0, -1}, {}, {}}, 0, 0, -1, 0, 1},
        {"gravity infinite", {{}, {0, 0, -kInf}, {0.5, 0, 0}, {}}, 0, 0, 0, 0.5, 1},
        {"user acceleration not a number", {{}, {0, 0, -1}, {kNaN, kNaN, 0}, {}}, 0, 0, -1, 0, 1},
        {"sum past the range", {{}, {0, 1e308, -1}, {0, 1e308, 0}, {}}, 0, 0, -1, 0, 1},
        {"attitude not a number", {{}, {0, 0, -1}, {}, {0, 0, kNaN, 0.8}}, 0, 0, -1, 0, 1},
        {"attitude infinite", {{}, {0, 0, -1}, {}, {0, 0, 0, -kInf}}, 0, 0, -1, 0, 1},
    };
    auto source = std::make_shared<FixedSource>();
    CMMotionManager::setSampleSource(source);
    CMMotionManager manager;
    manager.startGyroUpdates();
    manager.startAccelerometerUpdates();
    manager.startDeviceMotionUpdates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sensors stay started across the rows, as each getter below takes a new reading from
        // the source.
        source->fixed = c.sample;
        EXPECT_EQ(manager.gyroData()->rotationRate.x, c.rateX);
        const CMAcceleration acceleration = manager.accelerometerData()->acceleration;
        EXPECT_EQ(acceleration.y, c.accelerationY);
        // Finiteness is checked apart because NaN equals nothing, so a comparison with an expected
        // number says little about the axes left out of the table.
        EXPECT_TRUE(std::isfinite(acceleration.x) && std::isfinite(acceleration.z));
        const auto motion = manager.deviceMotion();
        EXPECT_EQ(motion->rotationRate.x, c.rateX);
        EXPECT_EQ(motion->gravity.z, c.gravityZ);
        EXPECT_EQ(motion->userAcceleration.x, c.userX);
        const CMQuaternion attitude = motion->attitude->quaternion();
        EXPECT_EQ(attitude.w, c.attitudeW);
        EXPECT_TRUE(std::isfinite(attitude.x) && std::isfinite(attitude.y) && std::isfinite(attitude.z));
    }
}

// The player carries motion as floats: a finite value past what a float holds
// would reach scripts as infinite, so it reads as rest too.
TEST_F(CMMotionManagerTest, ValuesPastWhatAFloatHoldsReadAsRest)
{
    constexpr double kPastFloat = 1e39;
    // The limit itself still counts as held, so the first row expects it back unchanged, while
    // 1e39 is past the largest float, about 3.4e38.
    constexpr double kFloatMost = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        CMMotionSample sample;
        double rateX, accelerationY, gravityZ, userX, attitudeW;
    };
    // In the sum row each 3e38 fits a float and passes alone, but 6e38 does not, so only the
    // accelerometer's y reads 0. Device motion still gives gravity y as 3e38.
    const Case cases[] = {
        {"the largest float", {{kFloatMost, 0, 0}, {0, 0, -kFloatMost}, {}, {}}, kFloatMost, 0, -kFloatMost, 0, 1},
        {"rate", {{kPastFloat, 0, 0}, {0, 0, -1}, {}, {}}, 0, 0, -1, 0, 1},
        {"gravity", {{}, {0, kPastFloat, -kPastFloat}, {0.5, 0.25, 0}, {}}, 0, 0.25, 0, 0.5, 1},
        {"user acceleration", {{}, {0, 0, -1}, {-kPastFloat, 0, 0}, {}}, 0, 0, -1, 0, 1},
        {"a sum past a float", {{}, {0, 3e38, -1}, {0, 3e38, 0}, {}}, 0, 0, -1, 0, 1},
        {"attitude", {{}, {0, 0, -1}, {}, {0, 0, 0.6, -kPastFloat}}, 0, 0, -1, 0, 1},
    };
    auto source = std::make_shared<FixedSource>();
    CMMotionManager::setSampleSource(source);
    CMMotionManager manager;
    manager.startGyroUpdates();
    manager.startAccelerometerUpdates();
    manager.startDeviceMotionUpdates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source->fixed = c.sample;
        EXPECT_EQ(manager.gyroData()->rotationRate.x, c.rateX);
        EXPECT_EQ(manager.accelerometerData()->acceleration.y, c.accelerationY);
        const auto motion = manager.deviceMotion();
        EXPECT_EQ(motion->rotationRate.x, c.rateX);
        // In these rows an expected gravity z of 0 means that y was out of range as well;
        // otherwise y has to come through as given.
        EXPECT_EQ(motion->gravity.y, c.gravityZ == 0 ? 0 : c.sample.gravity.y);
        EXPECT_EQ(motion->gravity.z, c.gravityZ);
        EXPECT_EQ(motion->userAcceleration.x, c.userX);
        const CMQuaternion attitude = motion->attitude->quaternion();
        EXPECT_EQ(attitude.w, c.attitudeW);
        // An expected w of 1 stands for the identity that replaces a bad attitude, so the valid z
        // of 0.6 has to be gone too.
        EXPECT_EQ(attitude.z, c.attitudeW == 1 ? 0 : c.sample.attitude.z);
    }
}

TEST_F(CMMotionManagerTest, SensorsTheSourceLacksAreUnavailable)
{
    auto source = std::make_shared<SpinningSource>();
    // Only the gyro is withheld; the other sensors keep the base class's answer, which is true.
    source->gyro = false;
    CMMotionManager::setSampleSource(source);
    CMMotionManager manager;
    EXPECT_FALSE(manager.isGyroAvailable());
    EXPECT_TRUE(manager.isAccelerometerAvailable());
}

TEST_F(CMMotionManagerTest, HandlersRunOnTheQueueUntilStopped)
{
    CMMotionManager::setSampleSource(std::make_shared<SpinningSource>());
    // Plain variables are enough here because the handler is meant to run on the main thread,
    // which onMain checks. They are declared outside the manager's scope because queued handlers
    // still refer to them after it is gone.
    int updates = 0;
    bool onMain = true;
    double lastTimestamp = 0;
    bool increasing = true;
    {
        CMMotionManager manager;
        // Zero is raised to the shortest interval, 0.001 seconds, rather than refused.
        manager.setGyroUpdateInterval(0);
        EXPECT_EQ(manager.gyroUpdateInterval(), 0.001);
        manager.setGyroUpdateInterval(0.005);
        manager.startGyroUpdatesToQueue(NSOperationQueue::mainQueue(), [&](std::shared_ptr<CMGyroData> data, NSErrorPtr error) {
            ++updates;
            onMain = onMain && RunLoopCore::isMainThread();
            // Timestamps come from a monotonic clock with a wait between readings, so each has to
            // be strictly later than the one before.
            increasing = increasing && data && !error && data->timestamp > lastTimestamp;
            lastTimestamp = data ? data->timestamp : lastTimestamp;
        });
        ASSERT_TRUE(RunLoopCore::main().runUntil([&] { return updates >= 3; }, 10s));
        manager.stopGyroUpdates();
    }
    // Updates queued before the stop may still arrive, even after the manager is gone.
    RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
    const int atStop = updates;
    // Thirty milliseconds is six intervals of 5 ms, time enough for a pusher that was still
    // running to show itself.
    RunLoopCore::main().runUntil([] { return false; }, 30ms);
    EXPECT_EQ(updates, atStop);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(increasing);
}

TEST_F(CMMotionManagerTest, AnIntervalBeyondTheClocksRangeSendsNoUpdates)
{
    CMMotionManager::setSampleSource(std::make_shared<SpinningSource>());
    // 1e10 seconds is more than a 64-bit count of nanoseconds can hold, about 9.2e9, and the
    // setter has no upper limit. A wait that wrapped round or came out as zero would push updates
    // at once.
    for (const double interval : {1e10, double(INFINITY)}) {
        std::atomic<int> updates{0};
        CMMotionManager manager;
        manager.setGyroUpdateInterval(interval);
        manager.startGyroUpdatesToQueue(NSOperationQueue::mainQueue(), [&](auto, auto) { ++updates; });
        RunLoopCore::main().runUntil([] { return false; }, 30ms);
        // The stop has to wake the pusher from its very long wait, or the manager's end would hang
        // joining it.
        manager.stopGyroUpdates();
        // Runs anything already queued while updates, which the handler refers to, is still in
        // scope.
        RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
        EXPECT_EQ(updates.load(), 0) << interval;
    }
}

TEST_F(CMMotionManagerTest, UpdateIntervalsIgnoreNotANumber)
{
    using Getter = double (CMMotionManager::*)() const;
    using Setter = void (CMMotionManager::*)(double);
    const std::pair<Getter, Setter> sensors[] = {
        {&CMMotionManager::gyroUpdateInterval, &CMMotionManager::setGyroUpdateInterval},
        {&CMMotionManager::accelerometerUpdateInterval, &CMMotionManager::setAccelerometerUpdateInterval},
        {&CMMotionManager::deviceMotionUpdateInterval, &CMMotionManager::setDeviceMotionUpdateInterval},
    };
    // Each step builds on the one before: NaN keeps 0.02, -1 is raised to 0.001, the second NaN
    // keeps that, and 0.5 is taken as it is.
    const struct {
        double set;
        double expected;
    } steps[] = {{0.02, 0.02}, {NAN, 0.02}, {-1, 0.001}, {-NAN, 0.001}, {0.5, 0.5}};
    for (const auto& [get, set] : sensors) {
        // A new manager for each sensor, so that no step sees an interval left by the previous
        // sensor.
        CMMotionManager manager;
        for (const auto& step : steps) {
            (manager.*set)(step.set);
            EXPECT_EQ((manager.*get)(), step.expected) << "after setting " << step.set;
        }
    }
}

TEST_F(CMMotionManagerTest, NullHandlersStartThePullFormOnly)
{
    CMMotionManager::setSampleSource(std::make_shared<SpinningSource>());
    CMMotionManager manager;
    // The shortest interval gives a pusher started by mistake about thirty chances to queue a
    // block in the 30 ms below. Running an empty handler there would throw.
    manager.setGyroUpdateInterval(0.001);
    manager.setAccelerometerUpdateInterval(0.001);
    manager.setDeviceMotionUpdateInterval(0.001);
    const auto queue = NSOperationQueue::mainQueue();
    manager.startGyroUpdatesToQueue(queue, nullptr);
    manager.startAccelerometerUpdatesToQueue(queue, nullptr);
    manager.startDeviceMotionUpdatesToQueue(queue, nullptr);
    RunLoopCore::main().runUntil([] { return false; }, 30ms);
    EXPECT_TRUE(manager.isGyroActive());
    EXPECT_TRUE(manager.isAccelerometerActive());
    EXPECT_TRUE(manager.isDeviceMotionActive());
    // The pull form works although a queue was given: this getter reads the source on the calling
    // thread.
    EXPECT_NE(manager.gyroData(), nullptr);
    EXPECT_NE(manager.deviceMotion(), nullptr);
}

TEST_F(CMMotionManagerTest, StartsAndStopsFromSeveralThreadsLeaveNoPusherBehind)
{
    CMMotionManager::setSampleSource(std::make_shared<SpinningSource>());
    std::atomic<int> updates{0};
    CMMotionManager manager;
    manager.setGyroUpdateInterval(0.001);
    const auto queue = NSOperationQueue::mainQueue();
    // Starts racing each other and a stop: none may leave a pusher that nothing joins.
    const auto churn = [&](bool stops) {
        for (int i = 0; i < 300; ++i) {
            manager.startGyroUpdatesToQueue(queue, [&](auto, auto) { ++updates; });
            if (stops)
                manager.stopGyroUpdates();
        }
    };
    // Every start first ends the run before it, so at most one run is current whichever thread
    // wins. A pusher's std::thread destroyed while still joinable would end the process, so a lost
    // one would show at the latest when the manager goes.
    std::thread first(churn, false), second(churn, true), third(churn, false);
    first.join();
    second.join();
    third.join();
    // Comes after all three joins, so no start can follow it; the second thread's own last stop
    // may have been overtaken by another start.
    manager.stopGyroUpdates();
    EXPECT_FALSE(manager.isGyroActive());
    // Updates queued before the stop may still run, so they are let through before the count is
    // taken.
    RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
    const int atStop = updates;
    RunLoopCore::main().runUntil([] { return false; }, 30ms);
    EXPECT_EQ(updates.load(), atStop);
}

TEST_F(CMMotionManagerTest, ASourceMayAskTheManagerWhileItIsRead)
{
    struct Case {
        std::string name;
        std::function<void(CMMotionManager&)> ask;
        bool activeAfter;
    };
    // Active and interval take the sensor's mutex, and stop takes its control lock as well, so
    // each answer shows that the getter holds neither while it reads the source.
    const Case cases[] = {
        {"is active", [](CMMotionManager& m) { (void)m.isGyroActive(); }, true},
        {"interval", [](CMMotionManager& m) { (void)m.gyroUpdateInterval(); }, true},
        {"stop", [](CMMotionManager& m) { m.stopGyroUpdates(); }, false},
    };
    for (const Case& c : cases) {
        auto source = std::make_shared<AskingSource>();
        CMMotionManager::setSampleSource(source);
        CMMotionManager manager;
        manager.startGyroUpdates();
        // Set after the start, which is harmless to the order: a pull start reads nothing until
        // the getter is called.
        source->ask = [&] { c.ask(manager); };
        const auto data = manager.gyroData();
        // Needed before the round ends: the question refers to this round's manager, and
        // destroying a joinable thread would end the process.
        source->asker.join();
        EXPECT_TRUE(source->answered) << c.name;
        EXPECT_EQ(manager.isGyroActive(), c.activeAfter) << c.name;
        // A reading that a stop overtook is not kept as the last one.
        EXPECT_EQ(data != nullptr, c.activeAfter) << c.name;
    }
}

// A source still reading when the sensor stops: the stop overtakes the reading.
class StopOvertakingSource : public CMMotionSampleSource {
public:
    // Set before the sensor starts. The manager's end joins the pusher, so the pointer is not used
    // past the manager's life.
    CMMotionManager* manager = nullptr;
    std::promise<void> reading;
    std::atomic<bool> first{true};
    CMMotionSample sample(double) override
    {
        // Only the first reading waits; any later one returns at once.
        if (first.exchange(false)) {
            reading.set_value();
            // Holds the reading open until the stop is visible, for about five seconds at most, so
            // the pusher comes back to a run that has already ended.
            for (int i = 0; i < 5000 && manager->isGyroActive(); ++i)
                std::this_thread::sleep_for(1ms);
        }
        return {};
    }
};

TEST_F(CMMotionManagerTest, AReadingAStopOvertookIsNotPushed)
{
    auto source = std::make_shared<StopOvertakingSource>();
    CMMotionManager::setSampleSource(source);
    // Declared outside the manager's scope, as a wrongly queued handler would run only in the loop
    // after it and write to them there.
    int nulls = 0;
    int updates = 0;
    {
        CMMotionManager manager;
        source->manager = &manager;
        manager.setGyroUpdateInterval(0.001);
        manager.startGyroUpdatesToQueue(NSOperationQueue::mainQueue(), [&](std::shared_ptr<CMGyroData> data, NSErrorPtr) {
            ++updates;
            nulls += data == nullptr;
        });
        // Makes sure the pusher is inside the source before the stop; an earlier stop would end
        // the run without a reading to overtake.
        ASSERT_EQ(source->reading.get_future().wait_for(5s), std::future_status::ready);
        manager.stopGyroUpdates();
    }
    // The manager's end has joined the pusher by now, so whatever it was going to queue is queued
    // and would run here.
    RunLoopCore::main().runUntil([] { return false; }, 30ms);
    EXPECT_EQ(nulls, 0);
    EXPECT_EQ(updates, 0);
}

// A source read by the pusher that stops the sensor itself, or that waits for
// the thread stopping it: the stop returns at once and nothing more is pushed.
class WaitingForTheStopSource : public CMMotionSampleSource {
public:
    // Runs on the pusher's thread, in the first reading only.
    std::function<void()> onRead;
    // Set on entering the first reading, while read below is set once onRead has returned. Between
    // the two the reading is known to be under way.
    std::promise<void> reading;
    std::promise<void> read;
    std::atomic<bool> first{true};
    CMMotionSample sample(double) override
    {
        if (first.exchange(false)) {
            reading.set_value();
            onRead();
            read.set_value();
        }
        return {};
    }
};

TEST_F(CMMotionManagerTest, AStopDoesNotWaitForTheReadingItOvertakes)
{
    struct Case {
        std::string name;
        bool stopsItself;
    };
    const Case cases[] = {{"the source stops the sensor", true}, {"the source waits for the stopping thread", false}};
    for (const Case& c : cases) {
        auto source = std::make_shared<WaitingForTheStopSource>();
        CMMotionManager::setSampleSource(source);
        std::promise<void> stopped;
        auto stoppedSeen = std::make_shared<bool>(false);
        std::atomic<int> updates{0};
        {
            CMMotionManager manager;
            // The first case stops the sensor from the pusher's own thread, where joining that
            // pusher would be a thread joining itself. The second holds the reading open until the
            // test thread's stop has returned.
            source->onRead = [&, stoppedSeen] {
                if (c.stopsItself)
                    manager.stopGyroUpdates();
                else
                    *stoppedSeen = stopped.get_future().wait_for(5s) == std::future_status::ready;
            };
            manager.setGyroUpdateInterval(0.001);
            manager.startGyroUpdatesToQueue(NSOperationQueue::mainQueue(), [&](auto, auto) { ++updates; });
            ASSERT_EQ(source->reading.get_future().wait_for(5s), std::future_status::ready) << c.name;
            if (!c.stopsItself) {
                // This has to return while the source is still waiting. A stop that joined the
                // pusher would sit out the five seconds, since stopped is set only afterwards, and
                // stoppedSeen would stay false.
                manager.stopGyroUpdates();
                stopped.set_value();
            }
            // The source's own stop is over once its read is.
            ASSERT_EQ(source->read.get_future().wait_for(5s), std::future_status::ready) << c.name;
            EXPECT_FALSE(manager.isGyroActive()) << c.name;
        }
        // Written before read was set, so it is settled here. It stays false when the source stops
        // the sensor itself, as that branch does not touch it.
        EXPECT_EQ(*stoppedSeen, !c.stopsItself) << c.name;
        RunLoopCore::main().runUntil([] { return false; }, 30ms);
        EXPECT_EQ(updates.load(), 0) << c.name;
    }
}

} // namespace

// Holds the last reference to a manager and lets it go while the manager's own
// pusher reads it, so the manager ends on that pusher's thread.
class ReleasingSource : public CMMotionSampleSource {
public:
    // May be called while the pusher is already reading: a reading that finds no manager returns
    // at once, and a later one takes it.
    void hold(std::shared_ptr<CMMotionManager> held)
    {
        std::lock_guard lock(mutex);
        manager = std::move(held);
    }
    std::promise<void> released;
    CMMotionSample sample(double) override
    {
        std::unique_lock lock(mutex);
        // The move leaves the member null, so exactly one reading takes the reference and the
        // later ones skip this branch.
        if (auto last = std::move(manager)) {
            // Unlocked before the manager ends, because its end joins the other sensors' pushers,
            // and one of those reading at that moment would need this mutex.
            lock.unlock();
            // Destroys the manager here, on the thread of its own pusher, which it therefore has
            // to detach rather than join.
            last.reset();
            // Reached only once the manager's destructor has returned, so the promise also proves
            // that it did not hang.
            released.set_value();
        }
        return {};
    }

private:
    std::mutex mutex;
    std::shared_ptr<CMMotionManager> manager;
};

// Tells when every copy of the handlers is gone: the pushers are then done with all they had.
struct HandlersGone {
    std::promise<void> gone;
    // Runs when the last shared copy goes, whether that was held by a handler, a pusher or a
    // queued block.
    ~HandlersGone() { gone.set_value(); }
};

TEST_F(CMMotionManagerTest, AManagerMayEndOnItsOwnPushersThread)
{
    struct Case {
        std::string name;
        int releasing; // gyro, accelerometer, device motion
    };
    // The manager ends its sensors in index order, so the three cases put the pusher that cannot
    // be joined first, in the middle and last.
    const Case cases[] = {{"gyro", 0}, {"accelerometer", 1}, {"device motion", 2}};
    for (const Case& c : cases) {
        auto source = std::make_shared<ReleasingSource>();
        CMMotionManager::setSampleSource(source);
        auto manager = std::make_shared<CMMotionManager>();
        // Only the releasing sensor reads; the others push too but never come round.
        manager->setGyroUpdateInterval(c.releasing == 0 ? 0.001 : 1e10);
        // An interval of 1e10 seconds keeps a pusher waiting until the manager's end wakes it, so
        // the end also has live pushers to join.
        manager->setAccelerometerUpdateInterval(c.releasing == 1 ? 0.001 : 1e10);
        manager->setDeviceMotionUpdateInterval(c.releasing == 2 ? 0.001 : 1e10);
        auto guard = std::make_shared<HandlersGone>();
        std::future<void> handlersGone = guard->gone.get_future();
        const auto queue = NSOperationQueue::mainQueue();
        manager->startGyroUpdatesToQueue(queue, [guard](auto, auto) {});
        manager->startAccelerometerUpdatesToQueue(queue, [guard](auto, auto) {});
        manager->startDeviceMotionUpdatesToQueue(queue, [guard](auto, auto) {});
        // Drops the test's own copy; from here only the handlers keep the guard alive.
        guard.reset();
        std::future<void> released = source->released.get_future();
        // Hands over the only reference, so the source's reset is the one that destroys the
        // manager.
        source->hold(std::move(manager));
        ASSERT_EQ(released.wait_for(5s), std::future_status::ready) << c.name;
        // Updates queued before the end hold copies until the queue runs them.
        EXPECT_TRUE(RunLoopCore::main().runUntil(
            [&] { return handlersGone.wait_for(0s) == std::future_status::ready; }, 5s))
            << c.name;
    }
}
