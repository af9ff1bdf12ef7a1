/*
 * Moves the GUI style records through whichever transfer function visits them, one member at a
 * time. A style transfers its states and offsets as nested records, and the order of the calls
 * fixes the stored layout.
 */
#include "serialization/GUIStyle.h"

#include "objects/types/ObjectTransfer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// Indexed in step with m_States, so a name's position decides which state it belongs to;
// kOffsetNames pairs with m_Offsets likewise.
const char* const kStateNames[GUIStyle::kStateCount] = {"m_Normal",   "m_Hover",   "m_Active",   "m_Focused",
                                                        "m_OnNormal", "m_OnHover", "m_OnActive", "m_OnFocused"};
const char* const kOffsetNames[GUIStyle::kOffsetCount] = {"m_Border", "m_Margin", "m_Padding", "m_Overflow"};
}

template<class TransferFunction>
void GUIStyleState::Transfer(TransferFunction& transfer)
{
    TransferReference(transfer, m_Background, "m_Background", "PPtr<Texture2D>");
    TRANSFER(m_TextColor);
}

template<class TransferFunction>
void RectOffset::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_Left);
    TRANSFER(m_Right);
    TRANSFER(m_Top);
    TRANSFER(m_Bottom);
}

GUIStyle::GUIStyle() : m_Name(MemLabelId::String) {}

template<class TransferFunction>
void GUIStyle::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Name, "m_Name", kAlignBytesFlag);
    for (int i = 0; i < kStateCount; ++i)
        transfer.Transfer(m_States[i], kStateNames[i]);
    for (int i = 0; i < kOffsetCount; ++i)
        transfer.Transfer(m_Offsets[i], kOffsetNames[i]);
    TransferReference(transfer, m_Font, "m_Font", "PPtr<Font>");
    TRANSFER(m_FontSize);
    TRANSFER(m_FontStyle);
    TRANSFER(m_Alignment);
    TRANSFER(m_WordWrap);
    // Together with m_WordWrap this makes 2 bytes, so the flag pads by 2 before the next 4-byte
    // member.
    transfer.Transfer(m_RichText, "m_RichText", kAlignBytesFlag);
    TRANSFER(m_TextClipping);
    TRANSFER(m_ImagePosition);
    TRANSFER(m_ContentOffset);
    TRANSFER(m_FixedWidth);
    TRANSFER(m_FixedHeight);
    TRANSFER(m_StretchWidth);
    transfer.Transfer(m_StretchHeight, "m_StretchHeight", kAlignBytesFlag);
}

// The templates are defined in this source file, so other units can link only to the
// instantiations made here.
INSTANTIATE_TEMPLATE_TRANSFER(GUIStyleState)
INSTANTIATE_TEMPLATE_TRANSFER(RectOffset)
INSTANTIATE_TEMPLATE_TRANSFER(GUIStyle)
