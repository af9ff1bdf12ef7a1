#pragma once

// Texts that commands point at for as long as the process lives: type names
// made up while building ("PPtr<$Player>") and former field names.

#include <string_view>

const char* InternSerializationName(std::string_view text);
// A null-terminated list of interned names; null for an empty list.
const char* const* InternSerializationNameList(const std::string_view* names, size_t count);
