/*
 * Builds the bundle paths by appending to the application's contents folder, and asks the system
 * for the user's folders.
 */
#include "files/platform/PlatformPaths.h"

#include "core/utilities/FileUtilities.h"
#include "core/utilities/PathUtilities.h"
#include "sdk/apple/foundation/NSPathUtilities.h"

namespace
{
    core::string UserFolder(NSSearchPathDirectory directory)
    {
        // The last argument expands the tilde to a full path. The first match is taken; no match
        // gives an empty string.
        const std::vector<std::string> paths = NSSearchPathForDirectoriesInDomains(directory, NSUserDomainMask, true);
        return paths.empty() ? core::string(MemLabelId::String) : core::string(paths.front().c_str(), MemLabelId::String);
    }
}

core::string GetDataPath()
{
    return AppendPathComponent(GetApplicationContentsPath(), "Data");
}

core::string GetStreamingAssetsPath()
{
    return AppendPathComponent(GetDataPath(), "Raw");
}

core::string GetPersistentDataPath()
{
    return UserFolder(NSDocumentDirectory);
}

core::string GetTemporaryCachePath()
{
    return UserFolder(NSCachesDirectory);
}
