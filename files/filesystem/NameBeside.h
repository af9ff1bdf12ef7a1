#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/StringRef.h"

namespace core
{
class basic_string;
}

// `path` with `suffix` appended to its last component, which keeps only as much
// of the component as leaves room for the suffix in the 255 bytes a folder
// entry holds: the names of temporary and backup files beside a target whose
// own name is (nearly) as long as an entry holds. It keeps less where the whole
// name would pass `maxPathLength`, the longest path its storage opens. A cut
// never splits a UTF-8 character.
void AssignNameBeside(const char* path, core::string_ref suffix, core::basic_string& name, size_t maxPathLength = SIZE_MAX);
