/*
 * Registers two path remaps with the persistent manager; a null application folder counts as empty
 * text, and only the default resources' target is built from that folder.
 */
#include "startup/DefaultResourcePaths.h"

#include "core/utilities/PathUtilities.h"
#include "objects/persistence/PersistentManager.h"

void RegisterDefaultResourcePaths(const char* applicationFolder)
{
    PersistentManager& manager = GetPersistentManager();
    manager.SetPathRemap("library/zeroza default resources",
                         AppendPathComponent(applicationFolder != nullptr ? applicationFolder : "", "Data/zeroza default resources"));
    manager.SetPathRemap("resources/zeroza_builtin_extra", "Resources/zeroza_builtin_extra");
}
