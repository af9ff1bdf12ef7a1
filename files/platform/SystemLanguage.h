#pragma once

#include <cstdint>

#include "core/strings/StringRef.h"

// Language numbers as the script API's system-language enumeration has them:
// 0 "af" to 39 "vi", 40 simplified and 41 traditional Chinese, 42 unknown.
constexpr int32_t kSystemLanguageUnknown = 42;

// The language number of a preferred-language entry such as "pt-BR" or "zh-Hant-TW".
int32_t SystemLanguageFromCode(core::string_ref code);
// The first preferred language of the user defaults' "AppleLanguages"; kept
// once known (42 while there is none, which is not kept).
int32_t GetSystemLanguage();
