/*
 * Answers font requests from fontconfig's current configuration. A request by family and traits
 * goes through substitution and best match and is then held to the family asked for, a request by
 * PostScript name lists exact matches, and the system font is the best match for sans-serif. Each
 * lookup holds one mutex throughout and copies what it needs into a new descriptor before
 * destroying the fontconfig pattern. The caller owns the descriptor and releases it.
 */
#include "sdk/apple/coretext/CTFontDescriptor.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <mutex>

namespace {
std::mutex s_Mutex;

// Reads the object's first value only. The string belongs to the pattern, so the copy has to be
// made while the pattern still exists.
std::string StringOf(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    return FcPatternGetString(pattern, object, 0, &value) == FcResultMatch ? reinterpret_cast<const char*>(value) : "";
}

// A descriptor of the font fontconfig settled on.
CTFontDescriptorRef DescriptorOf(FcPattern* font)
{
    auto* descriptor = new __CTFontDescriptor();
    descriptor->fontName = StringOf(font, FC_POSTSCRIPT_NAME);
    descriptor->familyName = StringOf(font, FC_FAMILY);
    descriptor->styleName = StringOf(font, FC_STYLE);
    descriptor->url = StringOf(font, FC_FILE);
    // FcPatternGetInteger leaves its output alone when the property is missing, so a font without
    // weight or slant counts as regular and upright.
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    // fontconfig's weights rise with thickness: extra bold (205) gets the trait too, demibold
    // (180) does not.
    if (weight >= FC_WEIGHT_BOLD)
        descriptor->symbolicTraits |= kCTFontBoldTrait;
    // Oblique counts as italic as well.
    if (slant != FC_SLANT_ROMAN)
        descriptor->symbolicTraits |= kCTFontItalicTrait;
    return descriptor;
}

// fontconfig's best match for the pattern; null when nothing is installed.
FcPattern* Match(FcPattern* pattern)
{
    // FcFontMatch needs both substitutions done first: configuration rules, then defaults for
    // whatever is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    return FcFontMatch(nullptr, pattern, &result);
}
}  // namespace

CTFontDescriptorRef CTFontDescriptorCreateWithFamilyAndTraits(const std::string& familyName, CTFontSymbolicTraits traits)
{
    auto* descriptor = new __CTFontDescriptor();
    descriptor->familyName = familyName;
    descriptor->symbolicTraits = traits;
    return descriptor;
}

CTFontDescriptorRef CTFontDescriptorCreateMatchingFontDescriptor(CTFontDescriptorRef request)
{
    if (request == nullptr || request->familyName.empty())
        return nullptr;
    std::lock_guard<std::mutex> lock(s_Mutex);
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(request->familyName.c_str()));
    // Weight and slant only steer the ranking. A bold request can come back with a regular face,
    // and the descriptor then reports the traits of the font found.
    FcPatternAddInteger(pattern, FC_WEIGHT, (request->symbolicTraits & kCTFontBoldTrait) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (request->symbolicTraits & kCTFontItalicTrait) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPattern* font = Match(pattern);
    FcPatternDestroy(pattern);
    if (font == nullptr)
        return nullptr;
    // The family is mandatory: fontconfig's fallback to another family is no match.
    bool sameFamily = false;
    FcChar8* family = nullptr;
    // A font may carry several family names, so each is compared, ignoring case. The descriptor
    // still gets the first one, which can differ from the requested name.
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        sameFamily = sameFamily || strcasecmp(reinterpret_cast<const char*>(family), request->familyName.c_str()) == 0;
    CTFontDescriptorRef descriptor = sameFamily ? DescriptorOf(font) : nullptr;
    FcPatternDestroy(font);
    return descriptor;
}

CTFontDescriptorRef CTFontDescriptorCreateWithNameAndSize(const std::string& name, double)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    // FcFontList fills in just the objects named here, so every property DescriptorOf reads must
    // be in the list; the null ends it.
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_FILE, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    CTFontDescriptorRef descriptor = fonts != nullptr && fonts->nfont > 0 ? DescriptorOf(fonts->fonts[0]) : nullptr;
    if (fonts != nullptr)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return descriptor;
}

CTFontDescriptorRef CTFontCreateUIFontDescriptorForSystem()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPattern* font = Match(pattern);
    FcPatternDestroy(pattern);
    // Unlike the other lookups this one never returns null: without a font, the strings are empty
    // and no trait is set.
    if (font == nullptr)
        return new __CTFontDescriptor();
    CTFontDescriptorRef descriptor = DescriptorOf(font);
    FcPatternDestroy(font);
    return descriptor;
}
