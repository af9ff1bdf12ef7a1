/*
 * Holds the process-wide capability record and answers format queries from its table of usage
 * bits. The device has to fill that table before SetupDefaultFormats runs, because the default
 * formats are chosen by testing render bits in it. Queries first test the format asked for and
 * then, where allowed, walk the fallbacks given by the format descriptions. Nothing here locks the
 * record.
 */
#include "graphics/device/GraphicsCaps.h"

#include <algorithm>

#include "core/strings/FormatToString.h"
#include "graphics/shaders/ColorSpaceConversion.h"

GraphicsCaps::GraphicsCaps() : extraFormatList(MemLabelId::GfxDevice)
{
    std::fill(std::begin(formatUsage), std::end(formatUsage), 0x422u);
}

GraphicsCaps& GetGraphicsCaps()
{
    // Never destroyed: exit handlers and threads still running may use it until the process ends, which gives its memory back.
    static GraphicsCaps& caps = *new GraphicsCaps;
    return caps;
}

bool GraphicsCaps::IsFormatSupported(GraphicsFormat format, GraphicsFormatUsage usage, int32_t mode) const
{
    // The validity check must precede the table access, as the format is used directly as an
    // index.
    if (format == kGraphicsFormatNone || !IsValidGraphicsFormat(format))
        return false;
    if (formatUsage[format] & (1u << usage))
        return true;
    return mode == 1 && GetCompatibleFormatForUsage(format, usage) != kGraphicsFormatNone;
}

GraphicsFormat GraphicsCaps::GetCompatibleFormat(GraphicsFormat format, uint32_t usageMask) const
{
    if (format == kGraphicsFormatNone || !IsValidGraphicsFormat(format))
        return kGraphicsFormatNone;
    // A candidate needs all the requested bits, not just one of them. An empty mask is met by any
    // valid format, which then returns itself.
    auto covers = [&](GraphicsFormat candidate) { return (formatUsage[candidate] & usageMask) == usageMask; };
    if (covers(format))
        return format;
    const FormatDesc& desc = GetGraphicsFormatDesc(format);
    // A format with its own list uses only that list, in order, and the first match wins; the
    // single-step chain below is not tried when the list fails.
    if (desc.flags & kFormatHasFallbackList)
    {
        for (size_t i = 0; i < desc.fallbackListLength; ++i)
            if (covers(desc.fallbackList[i]))
                return desc.fallbackList[i];
        return kGraphicsFormatNone;
    }
    // The chain ends at a format that falls back to itself or returns to the start.
    for (GraphicsFormat current = format;;)
    {
        const GraphicsFormat next = GetGraphicsFormatDesc(current).fallbackFormat;
        if (next == format || next == current || next == kGraphicsFormatNone)
            return kGraphicsFormatNone;
        if (covers(next))
            return next;
        current = next;
    }
}

GraphicsFormat GraphicsCaps::GetDefaultFormat(int32_t slot, int32_t colorSpace) const
{
    // Only the LDR slot depends on the colour space, and only for 0 and 1. Other combinations read
    // the slot table, and a slot out of range gives no format.
    if (slot == kDefaultFormatLDR && colorSpace != 3 && (colorSpace == 0 || colorSpace == 1))
        return colorSpaceDefaultFormats[colorSpace];
    return slot >= 0 && slot < kDefaultFormatSlotCount ? defaultFormats[slot] : kGraphicsFormatNone;
}

bool GraphicsCaps::IsFormatInExtraList(GraphicsFormat format) const
{
    return std::find(extraFormatList.begin(), extraFormatList.end(), static_cast<int32_t>(format)) != extraFormatList.end();
}

void GraphicsCaps::UpdateLdrDefaultFormat(int32_t colorSpace)
{
    // Any value other than 1 counts as gamma.
    defaultFormats[kDefaultFormatLDR] = colorSpaceDefaultFormats[colorSpace == 1 ? 1 : 0];
}

void GraphicsCaps::ClearCapsStrings()
{
    rendererString.clear();
    vendorString.clear();
    versionString.clear();
    fixedVersionString.clear();
    driverVersionString.clear();
}

void SetupDefaultFormats(GraphicsCaps& caps, int32_t colorSpace, bool hdrTierWantsRG11B10)
{
    auto renders = [&](GraphicsFormat format) { return (caps.formatUsage[format] & kUsageMaskRender) != 0; };
    // Must be set before the update on the next lines, which copies one of the two into the LDR
    // slot.
    caps.colorSpaceDefaultFormats[0] = 8;
    caps.colorSpaceDefaultFormats[1] = 4;
    caps.UpdateLdrDefaultFormat(colorSpace);
    // Format 8 is the last resort and is kept without a render test. Format 74 is tried only when
    // the tier asks for it; if it cannot be rendered, 48 and then 52 follow.
    GraphicsFormat hdr = 8;
    if (hdrTierWantsRG11B10 && renders(74))
        hdr = 74;
    else if (renders(48))
        hdr = 48;
    else if (renders(52))
        hdr = 52;
    caps.defaultFormats[kDefaultFormatHDR] = hdr;
    // Only the first choice is tested; 94 here and 93 for shadows are taken unchecked when it
    // fails.
    caps.defaultFormats[kDefaultFormatDepth] = renders(92) ? 92 : 94;
    caps.defaultFormats[kDefaultFormatShadow] = renders(90) ? 90 : 93;
    caps.defaultFormats[kDefaultFormatVideo] = 141;
}

core::string CheckLinearRenderingSupport(const GraphicsCaps& caps, int32_t deviceType)
{
    core::string message;
    if (!caps.hasLinearRendering && deviceType != 4 && IsLinearColorSpaceActive())
        message = FormatToString("Your GPU (%s) or driver doesn't support linear rendering", caps.rendererString.c_str());
    return message;
}
