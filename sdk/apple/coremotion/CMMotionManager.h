#pragma once

#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/NSOperationQueue.h"

#include <functional>
#include <memory>
#include <mutex>

struct CMRotationRate {
    double x = 0, y = 0, z = 0;
};

struct CMAcceleration {
    double x = 0, y = 0, z = 0;
};

struct CMQuaternion {
    double x = 0, y = 0, z = 0, w = 1;
};

class CMAttitude : public NSObject {
public:
    explicit CMAttitude(const CMQuaternion& quaternion) : quaternion_(quaternion) {}
    CMQuaternion quaternion() const { return quaternion_; }

private:
    CMQuaternion quaternion_;
};

// A timestamp is seconds on the monotonic clock.
class CMGyroData : public NSObject {
public:
    CMGyroData(const CMRotationRate& rate, double timestamp) : rotationRate(rate), timestamp(timestamp) {}
    const CMRotationRate rotationRate;
    const double timestamp;
};

class CMAccelerometerData : public NSObject {
public:
    CMAccelerometerData(const CMAcceleration& acceleration, double timestamp)
        : acceleration(acceleration), timestamp(timestamp)
    {
    }
    const CMAcceleration acceleration;
    const double timestamp;
};

class CMDeviceMotion : public NSObject {
public:
    CMDeviceMotion(std::shared_ptr<CMAttitude> attitude, const CMRotationRate& rate, const CMAcceleration& gravity,
                   const CMAcceleration& userAcceleration, double timestamp)
        : attitude(std::move(attitude)), rotationRate(rate), gravity(gravity), userAcceleration(userAcceleration),
          timestamp(timestamp)
    {
    }
    const std::shared_ptr<CMAttitude> attitude;
    const CMRotationRate rotationRate;
    const CMAcceleration gravity;
    const CMAcceleration userAcceleration;
    const double timestamp;
};

// What a sensor reads at one instant. Acceleration is in g and includes
// gravity; the device-motion split is gravity + userAcceleration.
struct CMMotionSample {
    CMRotationRate rotationRate;
    CMAcceleration gravity{0, 0, -1};
    CMAcceleration userAcceleration;
    CMQuaternion attitude;
};

// The stand-in's sensors: hosts and tests install a source; without one every
// sensor is unavailable.
class CMMotionSampleSource {
public:
    virtual ~CMMotionSampleSource() = default;
    virtual bool hasGyro() const { return true; }
    virtual bool hasAccelerometer() const { return true; }
    virtual bool hasDeviceMotion() const { return true; }
    virtual CMMotionSample sample(double timestamp) = 0;
};

// Each sensor has a pull form (start, then read the latest data) and a push form
// (start with a queue and a handler, called every update interval). A stop
// returns at once and queues nothing after it; the manager's end waits for a
// source still being read.
class CMMotionManager : public NSObject {
public:
    using GyroHandler = std::function<void(std::shared_ptr<CMGyroData>, NSErrorPtr)>;
    using AccelerometerHandler = std::function<void(std::shared_ptr<CMAccelerometerData>, NSErrorPtr)>;
    using DeviceMotionHandler = std::function<void(std::shared_ptr<CMDeviceMotion>, NSErrorPtr)>;

    CMMotionManager();
    ~CMMotionManager() override;

    static void setSampleSource(std::shared_ptr<CMMotionSampleSource> source);

    bool isGyroAvailable() const;
    bool isAccelerometerAvailable() const;
    bool isDeviceMotionAvailable() const;
    bool isGyroActive() const;
    bool isAccelerometerActive() const;
    bool isDeviceMotionActive() const;

    // Seconds between pushed updates (0.01 by default, at least 0.001; NaN is ignored).
    double gyroUpdateInterval() const;
    void setGyroUpdateInterval(double seconds);
    double accelerometerUpdateInterval() const;
    void setAccelerometerUpdateInterval(double seconds);
    double deviceMotionUpdateInterval() const;
    void setDeviceMotionUpdateInterval(double seconds);

    // Starting an unavailable sensor does nothing; a null handler starts the pull form only.
    void startGyroUpdates();
    void startGyroUpdatesToQueue(const NSOperationQueuePtr& queue, GyroHandler handler);
    void stopGyroUpdates();
    void startAccelerometerUpdates();
    void startAccelerometerUpdatesToQueue(const NSOperationQueuePtr& queue, AccelerometerHandler handler);
    void stopAccelerometerUpdates();
    void startDeviceMotionUpdates();
    void startDeviceMotionUpdatesToQueue(const NSOperationQueuePtr& queue, DeviceMotionHandler handler);
    void stopDeviceMotionUpdates();

    // The latest reading while active (the last one after a stop); null before any.
    std::shared_ptr<CMGyroData> gyroData();
    std::shared_ptr<CMAccelerometerData> accelerometerData();
    std::shared_ptr<CMDeviceMotion> deviceMotion();

private:
    struct Sensor;
    Sensor& gyro() const;
    Sensor& accelerometer() const;
    Sensor& motion() const;
    using Deliver = std::function<void(const std::shared_ptr<NSObject>&)>;
    void start(Sensor& sensor, const NSOperationQueuePtr& queue, Deliver deliver);
    void stop(Sensor& sensor);
    // Takes a reading while active; onlyNew gives null rather than the last one
    // when none was taken.
    std::shared_ptr<NSObject> read(Sensor& sensor, bool onlyNew);

    // Shared with the pushers, which may outlive the manager.
    std::shared_ptr<Sensor[]> sensors_;
};
