#pragma once
// The stereo state of one blit: a blit into a two-eye texture draws both eyes
// (instanced into a two-slice array), any other blit draws mono; the device's
// stereo mode, active eye and the sheet's stereo keywords come back at the end.

#include <cstdint>

class GfxDevice;
class RenderTexture;
class ShaderKeywordSet;
class Texture;

class BlitStereoScope
{
public:
    // Also loads the blit's unit orthographic projection and identity view, per eye in stereo.
    BlitStereoScope(GfxDevice& device, ShaderKeywordSet& keywords, const Texture* source, const RenderTexture* destination, int32_t slice);
    ~BlitStereoScope();
    BlitStereoScope(const BlitStereoScope&) = delete;
    BlitStereoScope& operator=(const BlitStereoScope&) = delete;

    // How many times the blit's passes are drawn: once per eye in double-wide stereo, else once.
    int32_t GetEyeCount() const;
    // Makes `eye` (0 or 1) the device's active eye when the blit draws the eyes one by one.
    void BeginEye(int32_t eye);

private:
    GfxDevice& m_Device;
    ShaderKeywordSet& m_Keywords;
    int32_t m_EntryMode;
    int32_t m_EntryEye;
    int32_t m_Mode = 0;
    bool m_EntryKeywordDisabled = false;
};
