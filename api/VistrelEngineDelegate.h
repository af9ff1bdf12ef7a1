#pragma once
// What the host learns from the embedded player: events and managed messages,
// errors, rendered frames and changed state values.

#include <string>

#include "sdk/apple/corevideo/CVPixelBuffer.h"

class UIView;

class VistrelEngineDelegate
{
public:
    virtual ~VistrelEngineDelegate() = default;
    virtual void onReceiveMessage(const std::string& key, const std::string& message) = 0;
    virtual void onErrorMessage(const std::string& message) = 0;
    // On the presenting thread, with the frame already finished by the GPU; the
    // buffer is valid for the duration of the call only.
    virtual void onFrameResolved(UIView* view, CVPixelBufferRef pixelBuffer) = 0;
    // The only key sent is "VistrelCapbility", with an integer number.
    virtual void onValueChange(const std::string& key, const PlistValue& value) = 0;
};
