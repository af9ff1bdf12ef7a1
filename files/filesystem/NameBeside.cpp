#include "files/filesystem/NameBeside.h"

#include <algorithm>
#include <cstring>

#include "core/strings/String.h"

namespace
{
// Where a cut of `name` before byte `cut` keeps only whole UTF-8 characters:
// storages that hold only UTF-8 names refuse one ending in part of one. Bytes
// that are no UTF-8 sequence are cut where they are.
size_t KeepWholeCharacters(const unsigned char* name, size_t cut)
{
    for (size_t back = 1; back <= 3 && back <= cut && (name[cut - back + 1] & 0xC0) == 0x80; ++back)
    {
        const unsigned char lead = name[cut - back];
        if ((lead & 0xC0) == 0x80)
            continue;
        const size_t length = lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return length > back ? cut - back : cut;
    }
    return cut;
}
}

void AssignNameBeside(const char* path, core::string_ref suffix, core::string& name, size_t maxPathLength)
{
    constexpr size_t kMaxNameLength = 255;
    const char* slash = std::strrchr(path, '/');
    const size_t folderLength = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    const size_t nameLength = std::strlen(path) - folderLength;
    size_t keptLength = std::min(nameLength, kMaxNameLength - std::min(kMaxNameLength, suffix.size()));
    if (maxPathLength != SIZE_MAX)
        keptLength = std::min(keptLength, maxPathLength - std::min(maxPathLength, folderLength + suffix.size()));
    if (keptLength < nameLength)
        keptLength = KeepWholeCharacters(reinterpret_cast<const unsigned char*>(path + folderLength), keptLength);
    name.AssignChars(path, folderLength + keptLength);
    name.append(suffix);
}
