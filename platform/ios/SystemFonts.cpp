/*
 * Answers font queries by turning Core Text descriptors into plain records of strings and flags.
 * Lookup, listing and the system font all pass their descriptor through RecordOf, which also
 * releases it. From system version 13 on, the system font goes by a fixed name, so lookup and
 * listing handle it apart from the installed families.
 */
#include "platform/ios/SystemFonts.h"

#include <cstdlib>
#include <string>

#include "sdk/apple/coretext/CTFontDescriptor.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIFont.h"

namespace
{
constexpr size_t kPathBufferSize = 256;
const char* const kSystemFontName = "System Font";

bool HasNamedSystemFont()
{
    // atoi stops at the first dot, so "13.4.1" gives 13; text without a leading number gives 0 and
    // counts as older.
    return std::atoi(UIDevice::currentDevice().systemVersion().c_str()) >= 13;
}

bool IsSystemFontName(const std::string& name)
{
    return name == "SFUI-Regular" || name == kSystemFontName;
}

// Takes the descriptor; null gives the empty record.
OSFontInfo RecordOf(CTFontDescriptorRef descriptor)
{
    OSFontInfo info;
    if (descriptor == nullptr)
        return info;
    // A path of 255 bytes still fits with its terminator; a longer one stays empty while the other
    // fields are filled.
    if (descriptor->url.size() < kPathBufferSize)
        info.path = descriptor->url.c_str();
    info.family = descriptor->familyName.c_str();
    info.name = descriptor->fontName.c_str();
    info.style = descriptor->styleName.c_str();
    info.bold = (descriptor->symbolicTraits & kCTFontBoldTrait) != 0 ? 1 : 0;
    info.italic = (descriptor->symbolicTraits & kCTFontItalicTrait) != 0 ? 1 : 0;
    CFRelease(descriptor);
    return info;
}
}  // namespace

OSFontInfo FindOSFont(const core::string& family, bool bold, bool italic)
{
    // The bold and italic wishes have no effect on this branch.
    if (HasNamedSystemFont() && IsSystemFontName(family.c_str()))
        return GetSystemUIFontInfo();
    const CTFontSymbolicTraits traits = (bold ? kCTFontBoldTrait : 0) | (italic ? kCTFontItalicTrait : 0);
    CTFontDescriptorRef request = CTFontDescriptorCreateWithFamilyAndTraits(family.c_str(), traits);
    // RecordOf releases the match, which leaves only the request to release here.
    OSFontInfo info = RecordOf(CTFontDescriptorCreateMatchingFontDescriptor(request));
    CFRelease(request);
    return info;
}

std::vector<OSFontInfo> GetInstalledOSFonts()
{
    const bool namedSystemFont = HasNamedSystemFont();
    std::vector<OSFontInfo> fonts;
    for (const std::string& family : UIFont::familyNames())
    {
        // Skipped here because the system font is appended once after the loop.
        if (namedSystemFont && IsSystemFontName(family))
            continue;
        for (const std::string& name : UIFont::fontNamesForFamilyName(family))
            fonts.push_back(RecordOf(CTFontDescriptorCreateWithNameAndSize(name, 0)));
    }
    if (namedSystemFont)
        fonts.push_back(GetSystemUIFontInfo());
    return fonts;
}

OSFontInfo GetSystemUIFontInfo()
{
    OSFontInfo info = RecordOf(CTFontCreateUIFontDescriptorForSystem());
    // Only the two names are replaced; path, style and flags stay those of the descriptor.
    info.name = kSystemFontName;
    info.family = kSystemFontName;
    return info;
}
