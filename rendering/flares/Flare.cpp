/*
 * Gives a lens-flare asset its default state and its stored layout. The Transfer templates list
 * the fields once for whatever transfer function visits them, so the order of the calls is the
 * order in the stream.
 */
#include "rendering/flares/Flare.h"

#include "objects/types/ClassRegistration.h"
#include "objects/types/ObjectTransfer.h"
#include "serialization/ComponentFieldTransfers.h"

VISTREL_IMPLEMENT_CLASS(Flare, 121, {});

Flare::Flare(MemLabelId label) : NamedObject(label), m_Elements(label) {}

void Flare::Reset()
{
    Super::Reset();
    // An element that survives the resize keeps its old values, so each of its fields is assigned
    // below.
    m_Elements.resize(1, true);
    FlareElement& element = m_Elements[0];
    element.m_ImageIndex = 0;
    element.m_Position = 0;
    element.m_Size = 0.5f;
    element.m_Color = ColorRGBA{ 1, 1, 1, 0 };
    element.m_UseLightColor = true;
    element.m_Rotate = false;
    element.m_Zoom = true;
    element.m_Fade = true;
    m_UseFog = true;
    m_TextureLayout = 0;
}

template<class TransferFunction>
void FlareElement::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_ImageIndex);
    TRANSFER(m_Position);
    TRANSFER(m_Size);
    TRANSFER(m_Color);
    TRANSFER(m_UseLightColor);
    TRANSFER(m_Rotate);
    TRANSFER(m_Zoom);
    TRANSFER(m_Fade);
}

template<class TransferFunction>
void Flare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The member is a plain integer id, but it is described to the transfer as a texture
    // reference.
    TransferFlaggedIdReference(transfer, m_FlareTexture, "m_FlareTexture", "PPtr<Texture>");
    TRANSFER(m_TextureLayout);
    transfer.Transfer(m_Elements, "m_Elements", kAlignBytesFlag);
    TRANSFER(m_UseFog);
}

VISTREL_IMPLEMENT_TRANSFER(Flare)
