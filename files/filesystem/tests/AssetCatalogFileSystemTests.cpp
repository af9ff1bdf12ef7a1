/*
 * Checks the handler that serves a resource folder under "res:" through the public file system
 * calls. The fixture builds a small tree on disk, mounts a handler on it and takes it out again
 * after each test. Its tests cover reading, listing, refused changes and paths that climb out of
 * the folder. The last test stands apart from the fixture: it runs as an unprivileged user and
 * reports through an exit code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "files/filesystem/AssetCatalogFileSystemHandler.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "core/utilities/tests/AsNobody.h"
#include "sdk/tests/TempFolder.h"

namespace
{
    void WriteText(const std::string& path, const char* text)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        // A fatal assertion can only stand in a function that returns void, which is why the
        // helper gives no result.
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    }

    // A resource folder with "a.txt" and "sub/b.txt", and a file beside it that must stay out of reach.
    class AssetCatalogFileSystem : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ::mkdir(m_Folder.c_str(), 0755);
            ::mkdir((m_Folder + "/sub").c_str(), 0755);
            WriteText(m_Folder + "/a.txt", "alpha");
            WriteText(m_Folder + "/sub/b.txt", "beta!");
            WriteText(m_Base + "/secret.txt", "secret");
            m_Handler = std::make_unique<AssetCatalogFileSystemHandler>(m_Folder.c_str());
            GetFileSystem().MountHandler(*m_Handler);
        }

        void TearDown() override
        {
            // The handler leaves the file system while m_Handler still owns it, so no mount
            // outlives the object.
            GetFileSystem().RemoveHandler(*m_Handler);
        }

        // The order of these members matters: m_Base is built from m_Scratch and m_Folder from
        // m_Base, and members are initialised as declared.
        const TempFolder m_Scratch;
        const std::string m_Base = m_Scratch.path();
        const std::string m_Folder = m_Base + "/bundle";
        std::unique_ptr<AssetCatalogFileSystemHandler> m_Handler;
    };

    std::string ReadAll(const char* path)
    {
        FileAccessor file;
        // A refused open gives a marker instead of a failure, so tests can compare against it
        // where the refusal is what they expect.
        if (!file.OpenPath(path, kFileOpenRead))
            return "<not opened>";
        char buffer[64] = {};
        size_t read = 0;
        // At most 63 bytes are read, enough for the short texts here. Reaching the end early must
        // still count as success, since "alpha" fills only 5 of them.
        EXPECT_TRUE(file.Read(sizeof(buffer) - 1, buffer, &read));
        return std::string(buffer, read);
    }
}

TEST_F(AssetCatalogFileSystem, ResourcesReadThroughThePrefix)
{
    EXPECT_EQ(ReadAll("res:a.txt"), "alpha");
    EXPECT_EQ(ReadAll("res:/sub/b.txt"), "beta!");
    FileSystemEntry file("res:sub/b.txt");
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(file.Size(), 5);
    FileSystemEntry folder("res:sub");
    EXPECT_TRUE(folder.IsDirectory());
    EXPECT_FALSE(FileSystemEntry("res:nothing").Exists());
    EXPECT_TRUE(GetFileSystem().IsAbsolutePath("res:a.txt"));

    dynamic_array<core::string> listed;
    ASSERT_TRUE(GetFileSystem().Enumerate("res:", listed, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive));
    std::vector<std::string> names;
    for (const core::string& name : listed)
        names.push_back(name.c_str());
    // Sorting keeps the comparison free of the order in which the handler lists.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ "res:a.txt", "res:sub", "res:sub/b.txt" }));
}

TEST_F(AssetCatalogFileSystem, ReadOnlyAndConfinedToItsFolder)
{
    FileAccessor file;
    // The refusal has to come at opening, before any write is tried.
    EXPECT_FALSE(file.OpenPath("res:a.txt", kFileOpenWrite));
    EXPECT_EQ(file.LastError(), kFileSystemErrorReadOnly);
    FileSystemEntry created("res:new.txt");
    EXPECT_FALSE(created.CreateEmptyFile());
    EXPECT_EQ(created.LastError(), kFileSystemErrorReadOnly);
    FileSystemEntry existing("res:a.txt");
    EXPECT_FALSE(existing.Delete(false));
    // Reading the file again shows that the refused delete left it whole.
    EXPECT_EQ(ReadAll("res:a.txt"), "alpha");

    // Each path would reach the existing secret.txt if followed on disk. The second goes down into
    // "sub", back up to the bundle and then up once more to the folder holding the secret, so
    // counting only a leading ".." would miss it.
    for (const char* escape : { "res:../secret.txt", "res:sub/../../secret.txt", "res:/../secret.txt" })
    {
        SCOPED_TRACE(escape);
        EXPECT_EQ(ReadAll(escape), "<not opened>");
        FileSystemEntry entry(escape);
        EXPECT_FALSE(entry.Exists());
        // The answer is the same as for a missing name, so it does not tell that something lies
        // outside.
        EXPECT_EQ(entry.LastError(), kFileSystemErrorNotFound);
    }
}

// Listings answer in the handler's names whether the resource folder was given
// with a trailing separator or not, from the root and from a sub-folder.
TEST_F(AssetCatalogFileSystem, ListingsKeepTheirNamesWhateverTheFolderSpelling)
{
    struct Case
    {
        const char* path;
        std::vector<std::string> expected;
    };
    // The last two cases ask for one folder in two spellings, and the names must come back alike,
    // without the extra separators.
    const Case cases[] = {
        { "res:", { "res:a.txt", "res:sub", "res:sub/b.txt" } },
        { "res:sub", { "res:sub/b.txt" } },
        { "res:/sub/", { "res:sub/b.txt" } },
    };
    for (const std::string& folder : { m_Folder, m_Folder + "/", m_Folder + "//" })
    {
        AssetCatalogFileSystemHandler handler(folder.c_str());
        // The fixture's handler stays mounted meanwhile; both serve the same folder, only spelled
        // differently.
        GetFileSystem().MountHandler(handler);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(folder + " " + c.path);
            dynamic_array<core::string> listed;
            ASSERT_TRUE(GetFileSystem().Enumerate(c.path, listed, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive));
            std::vector<std::string> names;
            for (const core::string& name : listed)
                names.push_back(name.c_str());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.expected);
        }
        GetFileSystem().RemoveHandler(handler);
    }
}

// A resource folder that holds one it may not read lists what it can read and
// fails, as the disk's own listing does: callers that ignore the answer keep
// what they saw before.
TEST(AssetCatalogFileSystemRights, AListingThatCannotReadAFolderFailsKeepingWhatItRead)
{
    // The lambda's result comes back as an exit code, so it returns numbers instead of using test
    // assertions.
    const int exitCode = ExitCodeAsNobody([](const std::string& top) {
        const std::string tree = top + "/tree";
        // Mode 0300 lets the owner enter and write the folder but not list it. The superuser would
        // pass that check, hence the other user. A failed setup gives 3.
        if (::mkdir(tree.c_str(), 0755) != 0 || ::mkdir((tree + "/sub").c_str(), 0755) != 0 ||
            !std::ofstream(tree + "/a.txt").good() || ::chmod((tree + "/sub").c_str(), 0300) != 0)
            return 3;
        AssetCatalogFileSystemHandler handler(tree.c_str());
        GetFileSystem().MountHandler(handler);
        dynamic_array<core::string> listed;
        const bool ok = GetFileSystem().Enumerate("res:", listed, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive);
        GetFileSystem().RemoveHandler(handler);
        ::chmod((tree + "/sub").c_str(), 0700);
        std::vector<std::string> names;
        for (const core::string& name : listed)
            names.push_back(name.c_str());
        std::sort(names.begin(), names.end());
        // A right outcome is 0, a wrong success adds 1 and wrong names add 16. The possible sums
        // are 0, 1, 16 and 17, so none is mistaken for the setup's 3. The unreadable "sub" itself
        // must be listed, as its name comes from the folder above.
        return (ok ? 1 : 0) | (names == std::vector<std::string>{ "res:a.txt", "res:sub" } ? 0 : 16);
    });
    // These two codes mean the scene could not be set up, so the test is skipped; other nonzero
    // codes fail below.
    if (exitCode == -1 || exitCode == 3)
    {
        GTEST_SKIP() << "needs root to act as an unprivileged user who can reach the system's temporary folder";
    }
    EXPECT_EQ(exitCode, 0) << "bits: 1 success told wrongly, 16 what could be read was not listed; "
                              "2: the user could not be changed, 4: no folder, 5: the child did not end";
}
