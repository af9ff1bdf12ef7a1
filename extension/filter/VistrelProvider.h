#pragma once
// The provider the call kit asks for the extension's filters; it makes "vistrel".

#include "extension/CountedObject.h"

class VistrelProvider final : public CountedObject<rtckit::ExtensionProvider>
{
public:
    static constexpr const char* kProviderName = "pellion_video_filters_vistrel";
    static constexpr const char* kFilterName = "vistrel";

    void setExtensionControl(rtckit::ExtensionControl* control) override;
    void enumerateExtensions(rtckit::ExtensionInfo* list, int32_t& count) override;
    rtckit::RefPtr<rtckit::RefCountInterface> createAudioFilter(const char*) override { return nullptr; }
    rtckit::RefPtr<rtckit::VideoFilter> createVideoFilter(const char* name) override;
    rtckit::RefPtr<rtckit::RefCountInterface> createVideoSink(const char*) override { return nullptr; }
    void onProviderUnloading() override {}

private:
    ~VistrelProvider() override { control_ = nullptr; }

    rtckit::ExtensionControl* control_ = nullptr;
};

// The entry the call kit runs after loading the library: registers the provider with the kit's control.
void VistrelProviderEntry();
