#pragma once

#include <cstdint>

#include "core/strings/StringRef.h"

// Language numbers 0 to 41 follow the primary codes "af", "ar", "eu", ... (see the
// source), then simplified (40) and traditional (41) Chinese; 42 is unknown.
constexpr int32_t kSystemLanguageUnknown = 42;

// The language number of a preferred-language code such as "fr-CA" or "zh-Hant-TW".
int32_t SystemLanguageFromCode(core::string_ref code);
// The first preferred language of the user defaults' "AppleLanguages", read once.
int32_t GetSystemLanguage();
