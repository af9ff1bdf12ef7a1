#include "rendering/flares/Flare.h"

#include "objects/types/ClassRegistration.h"

VISTREL_IMPLEMENT_CLASS(Flare, 121, {});

Flare::Flare(MemLabelId label) : NamedObject(label), m_Elements(label) {}

void Flare::Reset()
{
    Super::Reset();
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
