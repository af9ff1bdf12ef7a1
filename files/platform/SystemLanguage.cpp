#include "files/platform/SystemLanguage.h"

#include <array>
#include <string>
#include <string_view>

#include "sdk/apple/foundation/NSUserDefaults.h"

namespace
{
    // Indexed by language number.
    constexpr std::array<std::string_view, 40> kPrimaryCodes = {
        "af", "ar", "eu", "be", "bg", "ca", "zh", "cs", "da", "nl",
        "en", "et", "fo", "fi", "fr", "de", "el", "he", "hu", "is",
        "id", "it", "ja", "ko", "lv", "lt", "no", "pl", "pt", "ro",
        "ru", "hr", "sk", "sl", "es", "sv", "th", "tr", "uk", "vi",
    };
    constexpr int32_t kChinese = 6;
    constexpr int32_t kNorwegian = 26;
    constexpr int32_t kChineseSimplified = 40;
    constexpr int32_t kChineseTraditional = 41;

    bool HasSubtag(std::string_view code, std::string_view subtag)
    {
        for (size_t start = code.find('-'); start != std::string_view::npos; start = code.find('-', start + 1))
        {
            const std::string_view rest = code.substr(start + 1);
            if (rest.substr(0, rest.find('-')) == subtag)
                return true;
        }
        return false;
    }

    int32_t ChineseVariant(std::string_view code)
    {
        if (HasSubtag(code, "hant") || HasSubtag(code, "tw") || HasSubtag(code, "hk") || HasSubtag(code, "mo"))
            return kChineseTraditional;
        if (HasSubtag(code, "hans") || HasSubtag(code, "cn") || HasSubtag(code, "sg"))
            return kChineseSimplified;
        return kChinese;
    }
}

int32_t SystemLanguageFromCode(core::string_ref code)
{
    std::string normal(code.data(), code.size());
    for (char& c : normal)
        c = c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string_view primary = std::string_view(normal).substr(0, normal.find('-'));
    if (primary == "zh")
        return ChineseVariant(normal);
    // The platform names Norwegian by its written forms.
    if (primary == "nb" || primary == "nn")
        return kNorwegian;
    for (size_t i = 0; i < kPrimaryCodes.size(); ++i)
    {
        if (kPrimaryCodes[i] == primary)
            return static_cast<int32_t>(i);
    }
    return kSystemLanguageUnknown;
}

int32_t GetSystemLanguage()
{
    static const int32_t language = [] {
        const std::optional<PlistValue> languages = NSUserDefaults::standardUserDefaults()->objectForKey("AppleLanguages");
        if (!languages || !languages->isArray() || languages->count() == 0)
            return kSystemLanguageUnknown;
        return SystemLanguageFromCode(languages->objectAtIndex(0).stringValue().c_str());
    }();
    return language;
}
