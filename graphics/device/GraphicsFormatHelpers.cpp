/*
 * Maps render-texture format numbers and depth sizes to graphics formats. Colour requests settle
 * on linear or sRGB first and then read a fixed table, except for two numbers answered from the
 * capability record. Depth requests pick from a small table by size and stencil, and test each
 * candidate for render support on the current device. The capability record must therefore be
 * filled before the results mean anything.
 */
#include "graphics/device/GraphicsFormatHelpers.h"

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
// A zero in `srgb` means the format has no sRGB counterpart, and the linear one is then used even
// for an sRGB request.
struct RenderTextureFormatRow
{
    uint16_t linear;
    uint16_t srgb;
};

// Rows 7 and 9 are read from the capabilities.
constexpr RenderTextureFormatRow kRenderTextureFormats[] = {
    {8, 4},   {142, 0}, {48, 0}, {143, 0}, {69, 0}, {67, 0}, {71, 0},  {0, 0},  {75, 0}, {0, 0},
    {24, 0},  {52, 0},  {50, 0}, {46, 0},  {49, 0}, {45, 0}, {5, 0},   {44, 0}, {42, 0}, {41, 0},
    {59, 57}, {144, 0}, {74, 0}, {22, 0},  {32, 0}, {6, 0},  {86, 85}, {84, 83}, {21, 0},
};
constexpr int32_t kRenderTextureFormatCount = int32_t(sizeof(kRenderTextureFormats) / sizeof(kRenderTextureFormats[0]));

// By size 16, 24, 32 bits.
constexpr GraphicsFormat kDepthFormats[2][3] = {{GraphicsFormat(90), GraphicsFormat(91), GraphicsFormat(93)},
                                                 {GraphicsFormat(92), GraphicsFormat(92), GraphicsFormat(94)}};
// These two values are also what rows 1 and 3 of the table above return, so a result from there
// can be one that GetCompatibleDepthFormat refuses.
constexpr GraphicsFormat kDepthAuto = GraphicsFormat(142);
constexpr GraphicsFormat kShadowAuto = GraphicsFormat(143);

// Mode 0 asks about the format itself, so one that would render only through a fallback does not
// count.
bool SupportsDepthRendering(GraphicsFormat format) { return GetGraphicsCaps().IsFormatSupported(format, kUsageRender, 0); }
}  // namespace

GraphicsFormat GetGraphicsFormatForRenderTextureFormat(int32_t number, bool srgb)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (number == 9)
        return caps.defaultFormats[kDefaultFormatHDR];
    if (number == 7)
        return caps.colorSpaceDefaultFormats[srgb ? 1 : 0];
    // Numbers outside the table are refused rather than read past its end.
    if (number < 0 || number >= kRenderTextureFormatCount)
        return kGraphicsFormatNone;
    const RenderTextureFormatRow& row = kRenderTextureFormats[number];
    // Number 0 gives 4 for sRGB and 8 for linear; number 2 gives 48 for both.
    return GraphicsFormat(srgb && row.srgb != 0 ? row.srgb : row.linear);
}

GraphicsFormat GetGraphicsFormatForRenderTextureFormatMode(int32_t number, int32_t readWriteMode)
{
    // Mode 2 forces sRGB, mode 0 follows the active colour space, and other values mean linear.
    const bool srgb = readWriteMode == 2 || (readWriteMode == 0 && GetActiveColorSpace() == 1);
    return GetGraphicsFormatForRenderTextureFormat(number, srgb);
}

GraphicsFormat GetDepthFormatForBits(int32_t bits)
{
    if (bits <= 0)
        return kGraphicsFormatNone;
    // Requests of 17 to 24 bits, those above 32, and those whose candidate cannot be rendered all
    // end at the default depth format.
    if (bits <= 16 && SupportsDepthRendering(kDepthFormats[0][0]))
        return kDepthFormats[0][0];
    if (bits > 24 && bits <= 32 && SupportsDepthRendering(kDepthFormats[1][2]))
        return kDepthFormats[1][2];
    return GetGraphicsCaps().defaultFormats[kDefaultFormatDepth];
}

GraphicsFormat GetCompatibleDepthFormat(GraphicsFormat format, uint32_t flags)
{
    if (format == kDepthAuto || format == kShadowAuto)
    {
        LogFormat(kLogError, "Auto Graphics Formats such as Depth/Shadow Auto cannot be used to derive supported formats. Use DefaultFormat for "
                             "this instead.");
        return kGraphicsFormatNone;
    }
    if (format == kGraphicsFormatNone || !IsValidGraphicsFormat(format) || !IsDepthGraphicsFormat(format))
        return kGraphicsFormatNone;
    const GraphicsFormat* list = kDepthFormats[IsStencilGraphicsFormat(format) ? 1 : 0];
    const uint32_t depthBits = GetGraphicsFormatDepthBits(format);
    // Turns the depth size into a column: 16 bits give 0, 24 give 1 and 32 give 2. Other sizes can
    // fall outside the row, so both searches clamp the start.
    const int32_t start = int32_t(depthBits / 8) - 2;
    // Bit 0 searches towards more depth bits, otherwise the search goes towards fewer. A 24-bit
    // format tries columns 1 and 2 with the bit set, 1 and 0 without it.
    if (flags & 1)
    {
        if (depthBits > 39)
            return kGraphicsFormatNone;
        for (int32_t i = start < 0 ? 0 : start; i <= 2; ++i)
            if (SupportsDepthRendering(list[i]))
                return list[i];
        return kGraphicsFormatNone;
    }
    // No entry is smaller than 16 bits, so a downward search has nothing to offer here.
    if (depthBits < 16)
        return kGraphicsFormatNone;
    for (int32_t i = start > 2 ? 2 : start; i >= 0; --i)
        if (SupportsDepthRendering(list[i]))
            return list[i];
    return kGraphicsFormatNone;
}
