#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"

// A light's shadow settings, under their serialized names. The light's
// stored form (its Transfer) lives with the light component.
struct ShadowSettings
{
    ShadowSettings() { SetDefaults(); }
    void SetDefaults();

    static const char* GetTypeString() { return "ShadowSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t m_Type;
    // -1 takes the quality level's resolution.
    int32_t m_Resolution;
    int32_t m_CustomResolution;
    float m_Strength;
    float m_Bias;
    float m_NormalBias;
    float m_NearPlane;
    bool m_UseCullingMatrixOverride;
    Matrix4x4f m_CullingMatrixOverride;
};
