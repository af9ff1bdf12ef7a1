#include "files/platform/SystemLanguage.h"

#include <atomic>
#include <string>
#include <string_view>

#include "sdk/apple/foundation/NSUserDefaults.h"

namespace
{
    struct LanguageCode
    {
        std::string_view code;
        int32_t language;
    };

    // Whole-entry prefixes, tried first.
    constexpr LanguageCode kChineseScripts[] = {
        { "zh-Hans", 40 }, { "zh-Hant", 41 }, { "zh-HK", 41 }, { "zh-TW", 41 },
    };

    // Compared with the entry's first two characters, in this order.
    constexpr LanguageCode kTwoLetterCodes[] = {
        { "af", 0 },  { "ar", 1 },  { "eu", 2 },  { "be", 3 },  { "bg", 4 },  { "ca", 5 },  { "zh", 6 },
        { "hr", 31 }, { "cs", 7 },  { "da", 8 },  { "nl", 9 },  { "en", 10 }, { "et", 11 }, { "fo", 12 },
        { "fi", 13 }, { "fr", 14 }, { "de", 15 }, { "el", 16 }, { "he", 17 }, { "iw", 17 }, { "hu", 18 },
        { "is", 19 }, { "id", 20 }, { "in", 20 }, { "it", 21 }, { "ja", 22 }, { "ko", 23 }, { "lv", 24 },
        { "lt", 25 }, { "no", 26 }, { "nb", 26 }, { "pl", 27 }, { "pt", 28 }, { "ro", 29 }, { "ru", 30 },
        { "sr", 31 }, { "sk", 32 }, { "sl", 33 }, { "es", 34 }, { "sv", 35 }, { "th", 36 }, { "tr", 37 },
        { "uk", 38 }, { "vi", 39 },
    };

    std::atomic<int32_t> gSystemLanguage{ -1 };
}

int32_t SystemLanguageFromCode(core::string_ref code)
{
    const std::string_view entry(code);
    for (const LanguageCode& chinese : kChineseScripts)
    {
        if (entry.substr(0, chinese.code.size()) == chinese.code)
            return chinese.language;
    }
    if (entry.size() < 2)
        return kSystemLanguageUnknown;
    for (const LanguageCode& language : kTwoLetterCodes)
    {
        if (entry.substr(0, 2) == language.code)
            return language.language;
    }
    return kSystemLanguageUnknown;
}

int32_t GetSystemLanguage()
{
    const int32_t cached = gSystemLanguage.load(std::memory_order_relaxed);
    if (cached >= 0)
        return cached;
    const std::optional<PlistValue> languages = NSUserDefaults::standardUserDefaults()->objectForKey("AppleLanguages");
    if (!languages || !languages->isArray() || languages->count() == 0)
        return kSystemLanguageUnknown;
    const int32_t language = SystemLanguageFromCode(languages->objectAtIndex(0).stringValue().c_str());
    gSystemLanguage.store(language, std::memory_order_relaxed);
    return language;
}
