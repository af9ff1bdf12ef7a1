#pragma once
// The call kit's plug-in interface: a plug-in library registers an entry at load
// time; the entry registers a provider with the kit's extension control; the
// provider makes video filters, which see every camera frame. Virtual
// operations keep the kit's slot order: do not reorder them.

#include <cstdint>

#include "sdk/kits/rtckit/RefPtr.h"
#include "sdk/kits/rtckit/VideoFrame.h"

namespace rtckit
{
class ExtensionProvider;

class RefCountInterface
{
public:
    virtual void addRef() const = 0;
    // 0 when this was the last reference, 1 when others remain.
    virtual int32_t release() const = 0;
    virtual bool hasOneRef() const = 0;

protected:
    virtual ~RefCountInterface() = default;
};

// What plug-ins send to the kit. Level 1 is information.
class ExtensionControl
{
public:
    virtual void addRef() const = 0;
    virtual int32_t release() const = 0;
    virtual int32_t reserved3() = 0;
    virtual int32_t log(int32_t level, const char* text) = 0;
    virtual int32_t reserved5() = 0;
    virtual int32_t registerProvider(const char* name, RefPtr<ExtensionProvider> provider) = 0;
    virtual int32_t reserved7() = 0;
    virtual int32_t postEvent(const char* key, const char* value) = 0;
    virtual int32_t printLog(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual int32_t reserved10() = 0;
    virtual int32_t reportCounter(int32_t counterId, int32_t value) = 0;

protected:
    ~ExtensionControl() = default;
};

class VideoFilter : public RefCountInterface
{
public:
    virtual bool supportsAdaptation() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isInitialized() = 0;
    // -1 for a missing key or value, else 0.
    virtual int32_t setProperty(const char* key, const void* value, size_t size) = 0;
    virtual int32_t getProperty(const char* key, void* buffer, size_t size) = 0;
    virtual bool acceptsProperties() = 0;
    virtual void onDataStreamWillStart() = 0;
    virtual bool wantsCameraFrames() = 0;
    virtual bool acceptsAnyThread() = 0;
    virtual void getProcessMode(int32_t* mode) = 0;
    virtual int32_t start(RefPtr<ExtensionControl> control) = 0;
    virtual int32_t stop() = 0;
    virtual void getVideoFormatWanted(int32_t* format, int32_t* isMutable) = 0;
    virtual int32_t processPosition() = 0;
    // 0 when `output` holds the frame to send on, 1 while the filter is disabled, 2 on failure.
    virtual int32_t adaptVideoFrame(const RefPtr<VideoFrameObject>& input, RefPtr<VideoFrameObject>& output) = 0;
    virtual int32_t pendingFrames() = 0;
};

struct ExtensionInfo
{
    int32_t type = 0;  // 1: video filter
    const char* name = nullptr;
};

class ExtensionProvider : public RefCountInterface
{
public:
    virtual void setExtensionControl(ExtensionControl* control) = 0;
    // Writes at most the list's room, given in `count`, and sets `count` to the extensions it has.
    virtual void enumerateExtensions(ExtensionInfo* list, int32_t& count) = 0;
    virtual RefPtr<RefCountInterface> createAudioFilter(const char* name) = 0;
    virtual RefPtr<VideoFilter> createVideoFilter(const char* name) = 0;
    virtual RefPtr<RefCountInterface> createVideoSink(const char* name) = 0;
    virtual void onProviderUnloading() = 0;
};

struct ProviderVersion
{
    int32_t major = 0;
    int32_t minor = 0;
    int32_t micro = 0;
};

using ProviderEntry = void (*)();
}  // namespace rtckit

extern "C" {
// A plug-in's static initialiser names its entry; the kit runs it after loading the library. 0 when taken.
int32_t registerProviderEntry(const char* name, rtckit::ProviderEntry entry);
void declareProviderVersion(const char* name, const rtckit::ProviderVersion& version);
// The control of the running kit; null before a host made one.
rtckit::ExtensionControl* getPellionExtensionControl();
}
