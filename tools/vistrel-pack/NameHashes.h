#pragma once
// Identities the packer derives from names, so that the same description
// always gives the same bytes: XXH3-128 hashes of the names.

#include <string>

struct GUID;
struct Hash128;

Hash128 HashOfName(const std::string& name);
GUID GUIDOfName(const std::string& name);
