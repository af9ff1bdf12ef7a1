#include "files/filesystem/NameBeside.h"

#include <algorithm>
#include <cstring>

#include "core/strings/String.h"

void AssignNameBeside(const char* path, core::string_ref suffix, core::string& name, size_t maxPathLength)
{
    constexpr size_t kMaxNameLength = 255;
    const char* slash = std::strrchr(path, '/');
    const size_t folderLength = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    const size_t nameLength = std::strlen(path) - folderLength;
    size_t keptLength = std::min(nameLength, kMaxNameLength - std::min(kMaxNameLength, suffix.size()));
    if (maxPathLength != SIZE_MAX)
        keptLength = std::min(keptLength, maxPathLength - std::min(maxPathLength, folderLength + suffix.size()));
    name.AssignChars(path, folderLength + keptLength);
    name.append(suffix);
}
