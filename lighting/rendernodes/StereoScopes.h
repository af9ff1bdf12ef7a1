#pragma once

#include <cstdint>

class GfxDevice;
class ShaderKeywordSet;

// Scopes that leave the device's stereo state as they found it.

// Pushes the device's stereo matrices while single-pass stereo is on and pops them on exit.
class StereoStateScope
{
public:
    explicit StereoStateScope(GfxDevice& device);
    ~StereoStateScope();
    StereoStateScope(const StereoStateScope&) = delete;
    StereoStateScope& operator=(const StereoStateScope&) = delete;

private:
    GfxDevice& m_Device;
    bool m_Pushed;
};

// While no single-pass stereo mode is set and a scriptable render pipeline
// draws, turns the mode the keywords ask for on (instancing 2, multiview 3,
// double-wide 1) and back off on exit.
class SinglePassStereoKeywordScope
{
public:
    SinglePassStereoKeywordScope(const ShaderKeywordSet& keywords, GfxDevice& device);
    ~SinglePassStereoKeywordScope();
    SinglePassStereoKeywordScope(const SinglePassStereoKeywordScope&) = delete;
    SinglePassStereoKeywordScope& operator=(const SinglePassStereoKeywordScope&) = delete;

private:
    GfxDevice& m_Device;
    bool m_SetMode = false;
};
