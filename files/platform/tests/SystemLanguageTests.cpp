#include <gtest/gtest.h>

#include <cstdlib>

#include "files/platform/SystemLanguage.h"
#include "sdk/apple/foundation/NSUserDefaults.h"

TEST(SystemLanguage, PreferredLanguageEntriesMapToLanguageNumbers)
{
    const struct
    {
        const char* code;
        int32_t language;
    } cases[] = {
        { "af", 0 }, { "en", 10 }, { "en-GB", 10 }, { "pt-BR", 28 }, { "nb-NO", 26 }, { "hr", 31 }, { "sr-Latn", 31 },
        { "iw", 17 }, { "in", 20 }, { "vi", 39 },
        // Only the first two characters count.
        { "fil", 13 }, { "english", 10 },
        { "zh", 6 }, { "zh-CN", 6 }, { "zh-Hans-CN", 40 }, { "zh-Hant-TW", 41 }, { "zh-HK", 41 }, { "zh-TW", 41 },
        { "", 42 }, { "e", 42 }, { "xx", 42 }, { "EN", 42 }, { "nn", 42 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemLanguageFromCode(c.code), c.language) << c.code;
}

// The language is kept for the rest of the process, so the check runs in a
// fresh one: an earlier run of this program has already cached it.
TEST(SystemLanguage, FirstPreferredLanguageIsKeptOnceKnown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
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
            preferring({});
            EXPECT_EQ(GetSystemLanguage(), 42);
            preferring({ "pt-BR", "en" });
            EXPECT_EQ(GetSystemLanguage(), 28) << "no language is not kept";
            preferring({ "fr" });
            EXPECT_EQ(GetSystemLanguage(), 28);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
