#pragma once

#include "core/strings/StringRef.h"

namespace core
{
class basic_string;
}

// `path` with `suffix` appended to its last component, which keeps only as much
// of the component as leaves room for the suffix in the 255 bytes a folder
// entry holds: the names of temporary and backup files beside a target whose
// own name is (nearly) as long as an entry holds.
void AssignNameBeside(const char* path, core::string_ref suffix, core::basic_string& name);
