#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "objects/managers/GameManager.h"

// The rendering choices of one graphics tier.
struct TierGraphicsSettings
{
    static const char* GetTypeString() { return "TierGraphicsSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t hdrMode = 1;       // 1 FP16, 2 R11G11B10
    int32_t renderingPath = 1; // 1 forward, 2 deferred
};

// Project-wide graphics settings: one record per graphics tier. Held in slot
// 6 of the global manager context.
class GraphicsSettings : public GlobalGameManager
{
    VISTREL_CLASS(GraphicsSettings, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kTierCount = 3;

    explicit GraphicsSettings(MemLabelId label);

    void Reset() override;
    // Exactly one record per tier: missing tiers get the defaults.
    void CheckConsistency() override;

    // The record of a tier; tiers outside the range use the nearest one.
    const TierGraphicsSettings& GetTierSettings(int32_t tier) const;
    TierGraphicsSettings& GetTierSettings(int32_t tier);

    // Lights multiply their linear colour by the intensity (else the gamma colour).
    bool m_LightsUseLinearIntensity = false;

private:
    dynamic_array<TierGraphicsSettings> m_TierSettings;
};

// The graphics settings of the manager context; the pointer form is null
// while they are not loaded.
GraphicsSettings* GetGraphicsSettingsPtr();
GraphicsSettings& GetGraphicsSettings();
