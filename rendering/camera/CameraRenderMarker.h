#pragma once

class GfxDevice;
struct ProfilerMarker;

// A profiler marker that is also opened on the graphics device for its scope.
class CameraRenderMarkerScope
{
public:
    explicit CameraRenderMarkerScope(ProfilerMarker& marker);
    ~CameraRenderMarkerScope();
    CameraRenderMarkerScope(const CameraRenderMarkerScope&) = delete;
    CameraRenderMarkerScope& operator=(const CameraRenderMarkerScope&) = delete;

private:
    ProfilerMarker& m_Marker;
    GfxDevice* m_Device;
};
