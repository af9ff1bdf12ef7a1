/*
 * Picks one stereo mode for a blit from the VR usage of its two textures, puts the device and the
 * keyword set in that mode, then loads matrices to match. From the constructor on, the device's
 * mode equals m_Mode, and the destructor uses the saved entry values to undo the change. Device
 * and keyword set are held by reference, so both must outlive the scope.
 */
#include "rendering/camera/CameraBlitStereo.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/device/SavedDeviceMatrices.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/textures/RenderTexture.h"

namespace
{
    enum BlitStereoMode : int32_t
    {
        kBlitMono = 0,
        kBlitDoubleWide = 1,
        kBlitInstanced = 2,
        kBlitMultiview = 3,
    };
    // Eye masks of the device's active stereo eye.
    constexpr int32_t kLeftEyeMask = 1;

    int32_t KeywordOfMode(int32_t mode)
    {
        switch (mode)
        {
            case kBlitDoubleWide: return kKeywordSinglePassStereo;
            case kBlitInstanced: return kKeywordStereoInstancingOn;
            case kBlitMultiview: return kKeywordStereoMultiviewOn;
            // Mono has no keyword; callers must test for -1 before touching the keyword set.
            default: return -1;
        }
    }
}

BlitStereoScope::BlitStereoScope(GfxDevice& device, ShaderKeywordSet& keywords, const Texture* source, const RenderTexture* destination,
                                 int32_t slice)
    : m_Device(device), m_Keywords(keywords), m_EntryMode(device.GetSinglePassStereo()), m_EntryEye(device.GetStereoActiveEye())
{
    const int32_t entryKeyword = KeywordOfMode(m_EntryMode);
    // Skipped only for an explicit slice on a mono device, where mode and keywords already fit and
    // just the matrices are loaded.
    if (slice == -1 || m_EntryMode != kBlitMono)
    {
        const int32_t sourceUsage = source != nullptr ? source->GetVRUsage() : 0;
        const int32_t destinationUsage = destination != nullptr ? destination->GetVRUsage() : 0;
        if (sourceUsage == 0 && destinationUsage == 0)
        {
            m_Device.SetSinglePassStereo(kBlitMono);
            m_EntryKeywordDisabled = entryKeyword >= 0 && m_Keywords.IsEnabled(entryKeyword);
        }
        else if (destinationUsage == 2)
        {
            // A volume depth of 2 gives instanced stereo, a depth of 1 double-wide.
            m_Mode = destination->GetDescriptor().volumeDepth >= 2 ? kBlitInstanced : kBlitDoubleWide;
            m_Device.SetSinglePassStereo(m_Mode);
            m_EntryKeywordDisabled = entryKeyword >= 0 && m_Keywords.IsEnabled(entryKeyword);
        }
        else if (m_EntryMode != kBlitMono)
        {
            m_Device.SetSinglePassStereo(kBlitMono);
        }
    }
    if (m_EntryKeywordDisabled)
        m_Keywords.Disable(entryKeyword);
    // Runs after the disable above, so a blit in the entry mode ends with its keyword on.
    if (m_Mode != kBlitMono)
        m_Keywords.Enable(KeywordOfMode(m_Mode));

    if (m_Mode != kBlitMono)
        LoadPixelOrthoMatricesStereo(m_Device, -1.0f, 100.0f);
    else
        LoadPixelOrthoMatrices(m_Device, -1.0f, 100.0f);
}

BlitStereoScope::~BlitStereoScope()
{
    if (m_Mode != kBlitMono)
    {
        m_Device.SetStereoActiveEye(m_EntryEye);
        // Must precede the re-enable below: when both modes share a keyword, the reverse order
        // would leave it off.
        m_Keywords.Disable(KeywordOfMode(m_Mode));
    }
    // The entry keyword comes back whenever this scope turned it off, so the
    // draws after a mono blit keep the variant of the device's stereo mode.
    if (m_EntryKeywordDisabled)
        m_Keywords.Enable(KeywordOfMode(m_EntryMode));
    if (m_Mode != m_EntryMode)
        m_Device.SetSinglePassStereo(m_EntryMode);
}

int32_t BlitStereoScope::GetEyeCount() const
{
    const int32_t deviceMode = m_Device.GetSinglePassStereo();
    return m_Mode != kBlitMono && deviceMode != kBlitInstanced && deviceMode != kBlitMultiview ? 2 : 1;
}

void BlitStereoScope::BeginEye(int32_t eye)
{
    // Eye 0 gives mask 1, eye 1 gives mask 2.
    if (GetEyeCount() == 2)
        m_Device.SetStereoActiveEye(kLeftEyeMask << eye);
}
