#include "sdk/apple/coremotion/CMMotionManager.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSBundle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <list>
#include <thread>

namespace {

const bool registered = (NSRegisterFramework("CoreMotion"), true);

std::mutex sourceMutex;
std::shared_ptr<CMMotionSampleSource>& installedSource()
{
    static auto* source = new std::shared_ptr<CMMotionSampleSource>;
    return *source;
}

std::shared_ptr<CMMotionSampleSource> currentSource()
{
    std::lock_guard lock(sourceMutex);
    return installedSource();
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum class Kind { Gyro, Accelerometer, DeviceMotion };

bool available(Kind kind)
{
    const auto source = currentSource();
    if (!source)
        return false;
    switch (kind) {
    case Kind::Gyro: return source->hasGyro();
    case Kind::Accelerometer: return source->hasAccelerometer();
    case Kind::DeviceMotion: return source->hasDeviceMotion();
    }
    return false;
}

// The host's source may give any double; the sensors report only those a float
// holds, as the player carries them in floats: any other reads as rest, an
// attitude holding one as no turn.
bool holdsAsFloat(double value)
{
    return std::fabs(value) <= double(std::numeric_limits<float>::max());
}

double finiteOrRest(double value)
{
    return holdsAsFloat(value) ? value : 0;
}

template <class Triple>
Triple finiteOrRest(const Triple& value)
{
    return {finiteOrRest(value.x), finiteOrRest(value.y), finiteOrRest(value.z)};
}

CMQuaternion finiteOrNoTurn(const CMQuaternion& q)
{
    const bool finite = holdsAsFloat(q.x) && holdsAsFloat(q.y) && holdsAsFloat(q.z) && holdsAsFloat(q.w);
    return finite ? q : CMQuaternion{};
}

std::shared_ptr<NSObject> makeData(Kind kind, const CMMotionSample& raw, double timestamp)
{
    CMMotionSample s;
    s.rotationRate = finiteOrRest(raw.rotationRate);
    s.gravity = finiteOrRest(raw.gravity);
    s.userAcceleration = finiteOrRest(raw.userAcceleration);
    s.attitude = finiteOrNoTurn(raw.attitude);
    switch (kind) {
    case Kind::Gyro:
        return std::make_shared<CMGyroData>(s.rotationRate, timestamp);
    case Kind::Accelerometer:
        return std::make_shared<CMAccelerometerData>(
            finiteOrRest(CMAcceleration{s.gravity.x + s.userAcceleration.x, s.gravity.y + s.userAcceleration.y,
                                        s.gravity.z + s.userAcceleration.z}),
            timestamp);
    case Kind::DeviceMotion:
        return std::make_shared<CMDeviceMotion>(std::make_shared<CMAttitude>(s.attitude), s.rotationRate, s.gravity,
                                                s.userAcceleration, timestamp);
    }
    return nullptr;
}

// A null handler delivers nothing: the sensor then runs in the pull form only.
template <class Data, class Handler>
std::function<void(const std::shared_ptr<NSObject>&)> deliverTo(Handler handler)
{
    if (!handler)
        return nullptr;
    return [handler = std::move(handler)](const std::shared_ptr<NSObject>& data) {
        handler(std::static_pointer_cast<Data>(data), nullptr);
    };
}

} // namespace

// Takes a reading from the host's source, unlocked: the source may ask the
// manager anything, stop the sensor or wait for the thread stopping it.
std::shared_ptr<NSObject> takeReading(Kind kind)
{
    const std::shared_ptr<CMMotionSampleSource> source = currentSource();
    if (!source)
        return nullptr;
    const double timestamp = now();
    return makeData(kind, source->sample(timestamp), timestamp);
}

// One sensor's state; pushed updates come from a thread of its own, one per start.
struct CMMotionManager::Sensor {
    struct Pusher {
        std::thread thread;
        bool done = false;
    };

    Kind kind = Kind::Gyro;
    // Held across a whole start or stop, so that two of them do not interleave.
    std::mutex control;
    mutable std::mutex mutex;
    std::condition_variable stopRequested;
    bool active = false;
    // Each start and stop begins a new run: a pusher serves only its own.
    uint64_t run = 0;
    double interval = 0.01;
    std::shared_ptr<NSObject> latest;
    // A stop does not wait for the pusher: its source may be reading and waiting
    // for the very thread that stops. Ended pushers are joined once they are
    // done, and the manager's end waits for those still reading.
    std::list<Pusher> pushers;

    bool isActive()
    {
        std::lock_guard lock(mutex);
        return active;
    }
    double updateInterval()
    {
        std::lock_guard lock(mutex);
        return interval;
    }
    // Ends the current run; the caller holds control.
    void halt()
    {
        std::list<Pusher> finished;
        {
            std::lock_guard lock(mutex);
            active = false;
            ++run;
            for (auto it = pushers.begin(); it != pushers.end();) {
                const auto next = std::next(it);
                if (it->done)
                    finished.splice(finished.end(), pushers, it);
                it = next;
            }
        }
        stopRequested.notify_all();
        for (Pusher& pusher : finished)
            pusher.thread.join();
    }
    // Waits for every pusher; one the caller itself is ends on its own.
    void joinAll()
    {
        std::list<Pusher> all;
        {
            std::lock_guard lock(mutex);
            all.swap(pushers);
        }
        for (auto it = all.begin(); it != all.end();) {
            const auto next = std::next(it);
            if (it->thread.get_id() == std::this_thread::get_id()) {
                // Its record stays with the sensor, which the pusher co-owns
                // and still touches once the manager is gone.
                it->thread.detach();
                std::lock_guard lock(mutex);
                pushers.splice(pushers.end(), all, it);
            } else {
                it->thread.join();
            }
            it = next;
        }
    }
    void push(const NSOperationQueuePtr& queue, const std::function<void(const std::shared_ptr<NSObject>&)>& deliver,
              Pusher& self, uint64_t own)
    {
        std::unique_lock lock(mutex);
        while (run == own) {
            const auto wait = RunLoopCore::durationFromSeconds(interval);
            if (stopRequested.wait_for(lock, wait, [&] { return run != own; }))
                break;
            lock.unlock();
            std::shared_ptr<NSObject> data = takeReading(kind);
            lock.lock();
            // A stop that overtook the reading leaves nothing to push; the
            // block is queued under the lock so that none follows a stop.
            if (!data || run != own)
                continue;
            latest = data;
            queue->addOperationWithBlock([deliver, data = std::move(data)] { deliver(data); });
        }
        self.done = true;
    }
    void setUpdateInterval(double seconds)
    {
        // Not a number keeps the interval: the pusher cannot wait for NaN seconds.
        if (std::isnan(seconds))
            return;
        std::lock_guard lock(mutex);
        interval = std::max(seconds, 0.001);
    }
};

CMMotionManager::CMMotionManager()
{
    std::unique_ptr<Sensor[]> sensors(new Sensor[3]);
    sensors[0].kind = Kind::Gyro;
    sensors[1].kind = Kind::Accelerometer;
    sensors[2].kind = Kind::DeviceMotion;
    sensors_ = std::move(sensors);
}

CMMotionManager::~CMMotionManager()
{
    for (int i = 0; i < 3; ++i) {
        stop(sensors_[i]);
        sensors_[i].joinAll();
    }
}

void CMMotionManager::setSampleSource(std::shared_ptr<CMMotionSampleSource> source)
{
    std::lock_guard lock(sourceMutex);
    installedSource() = std::move(source);
}

CMMotionManager::Sensor& CMMotionManager::gyro() const { return sensors_[0]; }
CMMotionManager::Sensor& CMMotionManager::accelerometer() const { return sensors_[1]; }
CMMotionManager::Sensor& CMMotionManager::motion() const { return sensors_[2]; }

bool CMMotionManager::isGyroAvailable() const { return available(Kind::Gyro); }
bool CMMotionManager::isAccelerometerAvailable() const { return available(Kind::Accelerometer); }
bool CMMotionManager::isDeviceMotionAvailable() const { return available(Kind::DeviceMotion); }

bool CMMotionManager::isGyroActive() const { return gyro().isActive(); }
bool CMMotionManager::isAccelerometerActive() const { return accelerometer().isActive(); }
bool CMMotionManager::isDeviceMotionActive() const { return motion().isActive(); }

double CMMotionManager::gyroUpdateInterval() const { return gyro().updateInterval(); }
void CMMotionManager::setGyroUpdateInterval(double seconds) { gyro().setUpdateInterval(seconds); }
double CMMotionManager::accelerometerUpdateInterval() const { return accelerometer().updateInterval(); }
void CMMotionManager::setAccelerometerUpdateInterval(double seconds) { accelerometer().setUpdateInterval(seconds); }
double CMMotionManager::deviceMotionUpdateInterval() const { return motion().updateInterval(); }
void CMMotionManager::setDeviceMotionUpdateInterval(double seconds) { motion().setUpdateInterval(seconds); }

void CMMotionManager::start(Sensor& sensor, const NSOperationQueuePtr& queue, Deliver deliver)
{
    if (!available(sensor.kind))
        return;
    std::lock_guard control(sensor.control);
    sensor.halt();
    std::lock_guard lock(sensor.mutex);
    sensor.active = true;
    if (!queue || !deliver)
        return;
    // The queued blocks hold the reading and the handler only: they may run
    // after the manager is gone. The pusher co-owns the sensor, as the manager
    // may end on its thread, in the middle of a reading.
    Sensor::Pusher& pusher = sensor.pushers.emplace_back();
    pusher.thread = std::thread([keep = std::shared_ptr<Sensor>(sensors_, &sensor), &pusher, queue,
                                 deliver = std::move(deliver), own = sensor.run] {
        keep->push(queue, deliver, pusher, own);
    });
}

void CMMotionManager::stop(Sensor& sensor)
{
    std::lock_guard control(sensor.control);
    sensor.halt();
}

std::shared_ptr<NSObject> CMMotionManager::read(Sensor& sensor, bool onlyNew)
{
    // A slow source must not hold up a stop; a stop it overtook drops its reading.
    std::shared_ptr<NSObject> taken = sensor.isActive() ? takeReading(sensor.kind) : nullptr;
    std::lock_guard lock(sensor.mutex);
    if (!taken || !sensor.active)
        return onlyNew ? nullptr : sensor.latest;
    sensor.latest = std::move(taken);
    return sensor.latest;
}

void CMMotionManager::startGyroUpdates() { start(gyro(), nullptr, nullptr); }
void CMMotionManager::stopGyroUpdates() { stop(gyro()); }
void CMMotionManager::startAccelerometerUpdates() { start(accelerometer(), nullptr, nullptr); }
void CMMotionManager::stopAccelerometerUpdates() { stop(accelerometer()); }
void CMMotionManager::startDeviceMotionUpdates() { start(motion(), nullptr, nullptr); }
void CMMotionManager::stopDeviceMotionUpdates() { stop(motion()); }

void CMMotionManager::startGyroUpdatesToQueue(const NSOperationQueuePtr& queue, GyroHandler handler)
{
    start(gyro(), queue, deliverTo<CMGyroData>(std::move(handler)));
}

void CMMotionManager::startAccelerometerUpdatesToQueue(const NSOperationQueuePtr& queue, AccelerometerHandler handler)
{
    start(accelerometer(), queue, deliverTo<CMAccelerometerData>(std::move(handler)));
}

void CMMotionManager::startDeviceMotionUpdatesToQueue(const NSOperationQueuePtr& queue, DeviceMotionHandler handler)
{
    start(motion(), queue, deliverTo<CMDeviceMotion>(std::move(handler)));
}

std::shared_ptr<CMGyroData> CMMotionManager::gyroData()
{
    return std::static_pointer_cast<CMGyroData>(read(gyro(), false));
}

std::shared_ptr<CMAccelerometerData> CMMotionManager::accelerometerData()
{
    return std::static_pointer_cast<CMAccelerometerData>(read(accelerometer(), false));
}

std::shared_ptr<CMDeviceMotion> CMMotionManager::deviceMotion()
{
    return std::static_pointer_cast<CMDeviceMotion>(read(motion(), false));
}
