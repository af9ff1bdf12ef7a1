#include <gtest/gtest.h>

#include "files/platform/SystemLanguage.h"
#include "sdk/apple/foundation/NSUserDefaults.h"

TEST(SystemLanguage, PreferredLanguageCodesMapToLanguageNumbers)
{
    const struct
    {
        const char* code;
        int32_t language;
    } cases[] = {
        { "af", 0 }, { "en", 10 }, { "en-GB", 10 }, { "fr_CA", 14 }, { "DE", 15 },
        { "hr", 31 }, { "vi", 39 }, { "nb-NO", 26 }, { "pt-BR", 28 },
        { "zh", 6 }, { "zh-Hans", 40 }, { "zh-Hans-US", 40 }, { "zh-CN", 40 },
        { "zh-Hant", 41 }, { "zh-TW", 41 }, { "zh-HK", 41 },
        // Unknown or malformed codes; a region alone does not name a language.
        { "", 42 }, { "-", 42 }, { "xx", 42 }, { "english", 42 }, { "sr-Latn", 42 }, { "tw", 42 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemLanguageFromCode(c.code), c.language) << c.code;
}

TEST(SystemLanguage, FirstPreferredLanguageIsReadOnce)
{
    auto defaults = NSUserDefaults::standardUserDefaults();
    auto preferring = [&](std::initializer_list<const char*> codes) {
        PlistValue languages = PlistValue::array();
        for (const char* code : codes)
            languages.addObject(code);
        PlistValue registered = PlistValue::dictionary();
        registered.setObject(languages, "AppleLanguages");
        defaults->registerDefaults(registered);
    };
    preferring({ "pt-BR", "en" });
    EXPECT_EQ(GetSystemLanguage(), 28);
    preferring({ "fr" });
    EXPECT_EQ(GetSystemLanguage(), 28);
    preferring({});
}
