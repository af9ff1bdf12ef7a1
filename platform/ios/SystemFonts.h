#pragma once
// Installed fonts for the engine's font module: a family looked up with bold
// and italic wishes, every installed font, and the interface's system font.

#include <cstdint>
#include <vector>

#include "core/strings/String.h"

struct OSFontInfo
{
    core::string name{MemLabelId::String};
    core::string family{MemLabelId::String};
    core::string style{MemLabelId::String};
    // Empty when the font has no file or its path does not fit 256 bytes.
    core::string path{MemLabelId::String};
    uint8_t bold = 0;
    uint8_t italic = 0;
};

// Empty strings and no flags when nothing of the family is installed.
OSFontInfo FindOSFont(const core::string& family, bool bold, bool italic);
std::vector<OSFontInfo> GetInstalledOSFonts();
// Named "System Font" in both name and family.
OSFontInfo GetSystemUIFontInfo();
