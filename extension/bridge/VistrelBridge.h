#pragma once
// The counted object through which the video filter and the material controller
// reach the bridge object: it owns one VistrelIOS and the hub of observers to
// which that object reports.

#include <memory>

#include "extension/CountedObject.h"
#include "extension/bridge/ObserverHub.h"

class VistrelIOS;

class VistrelBridge : public CountedObject<rtckit::RefCountInterface>
{
public:
    VistrelBridge();

    // 0; the output frame is the input, or the input carrying the last rendered picture.
    virtual int32_t renderFrame(const rtckit::VideoFrame& input, rtckit::VideoFrame& output);
    // 2 for a missing or empty key or a length of 0, else 0.
    virtual int32_t checkKey(const char* key, size_t length);
    // 2 for a missing or empty key or missing bytes; else the `length` bytes go to the engine as the value, 0.
    virtual int32_t setProperty(const char* key, const void* bytes, size_t length);
    // 2 for a missing or empty key or buffer; else the bridge object's answer.
    virtual int32_t getProperty(const char* key, void* buffer, size_t size);
    virtual int32_t initialize();
    virtual int32_t destroy();
    virtual bool addObserver(const std::shared_ptr<BridgeObserver>& observer);
    virtual bool removeObserver(const BridgeObserver* observer);
    // Its host let go: a start asked that has not run yet is not made, though the bridge lives on until its delete.
    void forgetQueuedStarts() const;

    ObserverHub& hub() { return hub_; }

protected:
    ~VistrelBridge() override;
    void lastReferenceGone() const override { forgetQueuedStarts(); }

private:
    // Every call holds its own reference for its duration.
    std::shared_ptr<VistrelIOS> object() const { return object_; }

    ObserverHub hub_;
    std::shared_ptr<VistrelIOS> object_;
};
