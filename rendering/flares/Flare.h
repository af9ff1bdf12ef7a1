#pragma once

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/strings/DynamicArray.h"
#include "objects/types/EditorExtension.h"

// One image of a lens flare, drawn as a camera-facing quad on the line from
// the light's screen position through the screen centre.
struct FlareElement
{
    static const char* GetTypeString() { return "FlareElement"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    uint32_t m_ImageIndex = 0; // the cell of the texture layout
    float m_Position = 0;      // 0 at the light, 1 at the screen centre
    float m_Size = 0;
    ColorRGBA m_Color{ 0, 0, 0, 0 };
    bool m_UseLightColor = false;
    bool m_Rotate = false;
    bool m_Zoom = false;
    bool m_Fade = true;
};

// The lens-flare asset: one texture holding several images and the elements
// that draw them. Lights refer to a flare by instance id.
class Flare : public NamedObject
{
    VISTREL_CLASS(Flare, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Flare(MemLabelId label);

    // One element (half size, white with zero alpha, light colour, zoom and
    // fade on), fog on, layout 0; the texture is kept.
    void Reset() override;

    const dynamic_array<FlareElement>& GetElements() const { return m_Elements; }
    int32_t GetTextureInstanceID() const { return m_FlareTexture; }
    int32_t GetTextureLayout() const { return m_TextureLayout; }
    bool GetUseFog() const { return m_UseFog; }

private:
    dynamic_array<FlareElement> m_Elements;
    int32_t m_FlareTexture = 0;
    int32_t m_TextureLayout = 0;
    bool m_UseFog = false;
};
