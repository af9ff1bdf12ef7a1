#pragma once
// The player-preference store on the standard user defaults, with defaults
// taken from the application's Settings bundle. Every key has each "@"
// replaced by "_" before it reaches the user defaults.

#include <cstdint>

#include "core/strings/String.h"

bool PlayerPrefsSetInt(const core::string& key, int32_t value);
bool PlayerPrefsSetString(const core::string& key, const core::string& value);
// The default unless an integer-typed number is stored under the key.
int32_t PlayerPrefsGetInt(const core::string& key, int32_t defaultValue);
// The default unless a string is stored under the key.
core::string PlayerPrefsGetString(const core::string& key, const core::string& defaultValue);
bool PlayerPrefsHasKey(const core::string& key);
void SyncPlayerPrefs();

// Registers the "DefaultValue" of every specifier in the Settings bundle's
// "Root.plist" and the child panes it names.
void RegisterSettingsBundleDefaults();
