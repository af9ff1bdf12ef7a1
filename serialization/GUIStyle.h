#pragma once

// The native records behind the immediate-mode GUI's managed style objects,
// in the order of their serialized fields.

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/math/Vector3f.h"
#include "core/strings/String.h"
#include "files/serialization/SerializeTraits.h"

struct GUIStyleState
{
    DECLARE_SERIALIZE(GUIStyleState)
    // Instance id of a Texture2D, 0 for none.
    int32_t m_Background = 0;
    ColorRGBA m_TextColor{0, 0, 0, 1};
};

struct RectOffset
{
    DECLARE_SERIALIZE(RectOffset)
    int32_t m_Left = 0;
    int32_t m_Right = 0;
    int32_t m_Top = 0;
    int32_t m_Bottom = 0;
};

struct GUIStyle
{
    DECLARE_SERIALIZE(GUIStyle)
    static constexpr int kStateCount = 8;
    static constexpr int kOffsetCount = 4;

    GUIStyle();

    core::string m_Name;
    // m_Normal, m_Hover, m_Active, m_Focused, m_OnNormal, m_OnHover, m_OnActive, m_OnFocused.
    GUIStyleState m_States[kStateCount];
    // m_Border, m_Margin, m_Padding, m_Overflow.
    RectOffset m_Offsets[kOffsetCount];
    // Instance id of a Font, 0 for none.
    int32_t m_Font = 0;
    int32_t m_FontSize = 0;
    int32_t m_FontStyle = 0;
    int32_t m_Alignment = 0;
    uint8_t m_WordWrap = 0;
    uint8_t m_RichText = 1;
    int32_t m_TextClipping = 0;
    int32_t m_ImagePosition = 0;
    Vector2f m_ContentOffset;
    float m_FixedWidth = 0;
    float m_FixedHeight = 0;
    uint8_t m_StretchWidth = 1;
    uint8_t m_StretchHeight = 0;
};
