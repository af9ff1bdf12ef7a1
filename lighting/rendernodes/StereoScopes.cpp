#include "lighting/rendernodes/StereoScopes.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "lighting/rendernodes/RenderStateHooks.h"

namespace
{
    enum SinglePassStereoMode : int32_t
    {
        kSinglePassStereoNone = 0,
        kSinglePassStereoSideBySide = 1,
        kSinglePassStereoInstancing = 2,
        kSinglePassStereoMultiview = 3,
    };

    int32_t ModeFromKeywords(const ShaderKeywordSet& keywords)
    {
        if (keywords.IsEnabled(kKeywordStereoInstancingOn))
            return kSinglePassStereoInstancing;
        if (keywords.IsEnabled(kKeywordStereoMultiviewOn))
            return kSinglePassStereoMultiview;
        if (keywords.IsEnabled(kKeywordSinglePassStereo))
            return kSinglePassStereoSideBySide;
        return kSinglePassStereoNone;
    }
}

StereoStateScope::StereoStateScope(GfxDevice& device)
    : m_Device(device)
    , m_Pushed(device.GetSinglePassStereo() != kSinglePassStereoNone)
{
    if (m_Pushed)
        m_Device.PushStereoMatrices();
}

StereoStateScope::~StereoStateScope()
{
    if (m_Pushed)
        m_Device.PopStereoMatrices();
}

SinglePassStereoKeywordScope::SinglePassStereoKeywordScope(const ShaderKeywordSet& keywords, GfxDevice& device)
    : m_Device(device)
{
    bool (*const hasPipeline)() = GetRenderStateHooks().hasActiveRenderPipeline;
    if (device.GetSinglePassStereo() != kSinglePassStereoNone || hasPipeline == nullptr || !hasPipeline())
        return;
    const int32_t mode = ModeFromKeywords(keywords);
    if (mode == kSinglePassStereoNone)
        return;
    m_Device.SetSinglePassStereo(mode);
    m_SetMode = true;
}

SinglePassStereoKeywordScope::~SinglePassStereoKeywordScope()
{
    if (m_SetMode)
        m_Device.SetSinglePassStereo(kSinglePassStereoNone);
}
