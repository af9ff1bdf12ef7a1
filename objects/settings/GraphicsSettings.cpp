#include "objects/settings/GraphicsSettings.h"

#include <algorithm>

#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(GraphicsSettings, 30, {});

template<class TransferFunction>
void TierGraphicsSettings::Transfer(TransferFunction& transfer)
{
    TRANSFER(hdrMode);
    TRANSFER(renderingPath);
}

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TRANSFER(m_TierSettings);
}

VISTREL_IMPLEMENT_TRANSFER(GraphicsSettings)

GraphicsSettings::GraphicsSettings(MemLabelId label) : Super(label), m_TierSettings(label)
{
    Reset();
}

void GraphicsSettings::Reset()
{
    m_TierSettings.clear_dealloc();
    m_TierSettings.resize_initialized(kTierCount, TierGraphicsSettings{});
}

void GraphicsSettings::CheckConsistency()
{
    m_TierSettings.resize_initialized(kTierCount, TierGraphicsSettings{});
}

const TierGraphicsSettings& GraphicsSettings::GetTierSettings(int32_t tier) const
{
    return m_TierSettings[std::clamp(tier, 0, static_cast<int32_t>(m_TierSettings.size()) - 1)];
}

TierGraphicsSettings& GraphicsSettings::GetTierSettings(int32_t tier)
{
    return m_TierSettings[std::clamp(tier, 0, static_cast<int32_t>(m_TierSettings.size()) - 1)];
}

GraphicsSettings* GetGraphicsSettingsPtr()
{
    return static_cast<GraphicsSettings*>(ManagerContextTryGet(ManagerContext::kGraphicsSettings));
}

GraphicsSettings& GetGraphicsSettings()
{
    return *GetGraphicsSettingsPtr();
}
