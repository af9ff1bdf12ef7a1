/*
 * Looks up font names in the list of families declared by the host and estimates text sizes by
 * fixed proportions. One mutex guards the list, and lookups return copies or new fonts, so results
 * stay valid after the host replaces it.
 */
#include "sdk/apple/uikit/UIFont.h"

#include <mutex>

namespace {

std::mutex familiesMutex;
std::vector<UIFont::Family>& installed()
{
    static auto* families = new std::vector<UIFont::Family>;
    return *families;
}

} // namespace

std::shared_ptr<UIFont> UIFont::systemFontOfSize(CGFloat size)
{
    return std::make_shared<UIFont>(".SFUI-Regular", ".SF UI", size);
}

std::shared_ptr<UIFont> UIFont::fontWithName(const std::string& name, CGFloat size)
{
    std::lock_guard lock(familiesMutex);
    // Matching is exact and case-sensitive. If two families hold the same name, the earlier one
    // supplies the family name.
    for (const auto& [family, fonts] : installed())
        for (const auto& font : fonts)
            if (font == name)
                return std::make_shared<UIFont>(name, family, size);
    return nullptr;
}

std::vector<std::string> UIFont::familyNames()
{
    std::lock_guard lock(familiesMutex);
    std::vector<std::string> names;
    for (const auto& family : installed())
        names.push_back(family.first);
    return names;
}

std::vector<std::string> UIFont::fontNamesForFamilyName(const std::string& family)
{
    std::lock_guard lock(familiesMutex);
    for (const auto& [name, fonts] : installed())
        if (name == family)
            return fonts;
    return {};
}

void UIFont::hostSetInstalledFamilies(std::vector<Family> families)
{
    std::lock_guard lock(familiesMutex);
    installed() = std::move(families);
}

CGSize UIStringSizeWithFont(const std::string& text, const UIFont& font)
{
    constexpr CGFloat kAdvance = 0.55, kLineHeight = 1.2;
    // Characters, not bytes: UTF-8 continuation bytes do not advance.
    size_t characters = 0;
    // A continuation byte has the top bits 10, so "é", stored as C3 A9, counts once.
    for (const char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80)
            ++characters;
    const CGFloat em = font.pointSize();
    // At 10 points "abc" measures 16.5 by 12. Empty text has zero height as well as zero width.
    return {CGFloat(characters) * kAdvance * em, text.empty() ? 0 : kLineHeight * em};
}
