/*
 * Checks that requests for the two built-in resource files are redirected whatever their letter
 * case, with one slash after the application folder whether or not it came with one, while a
 * longer path passes unchanged.
 */
#include <gtest/gtest.h>

#include "objects/persistence/PersistentManager.h"
#include "startup/DefaultResourcePaths.h"

TEST(DefaultResourcePaths, BuiltinResourceRequestsGoToThePlayersCopies)
{
    PersistentManager& manager = GetPersistentManager();
    struct Case
    {
        const char* folder;
        const char* request;
        const char* expected;
    };
    const Case cases[] = {
        { "/app", "Library/zeroza default resources", "/app/Data/zeroza default resources" },
        { "/app/", "library/ZEROZA DEFAULT RESOURCES", "/app/Data/zeroza default resources" },
        { "/app", "resources/ZEROZA_BUILTIN_EXTRA", "Resources/zeroza_builtin_extra" },
        { "/app", "Library/zeroza default resources/extra", "Library/zeroza default resources/extra" },
    };
    for (const Case& c : cases)
    {
        RegisterDefaultResourcePaths(c.folder);
        EXPECT_EQ(manager.RemapPath(c.request), c.expected) << c.folder << " " << c.request;
    }
    // The manager is shared, so the remaps set by the cases must not stay in force for later
    // tests.
    manager.SetPathRemap("library/zeroza default resources", "");
    manager.SetPathRemap("resources/zeroza_builtin_extra", "");
}
