#pragma once

#include "sdk/apple/foundation/PlistValue.h"

#include <string>
#include <vector>

// The application's home folder (Documents, Library, Library/Caches below it).
// Hosts and tests set it; until then it is $VISTREL_HOME or, failing that,
// $HOME/.local/share/vistrel-home.
std::string NSHomeDirectory();
void NSSetHomeDirectory(const std::string& path);

using NSSearchPathDirectory = NSUInteger;
constexpr NSSearchPathDirectory NSLibraryDirectory = 5;
constexpr NSSearchPathDirectory NSDocumentDirectory = 9;
constexpr NSSearchPathDirectory NSCachesDirectory = 13;

using NSSearchPathDomainMask = NSUInteger;
constexpr NSSearchPathDomainMask NSUserDomainMask = 1;

// One path for a known folder in the user domain ("~/..." unless expanded);
// nothing for other folders or domains. The folder is not created.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                            NSSearchPathDomainMask domains, bool expandTilde);

class NSFileManager {
public:
    static NSFileManager& defaultManager();
    // Follows symbolic links; *isDirectory tells a folder from anything else.
    bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
    // True when the folder was made, or was already there and intermediates were asked for.
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const;
};
