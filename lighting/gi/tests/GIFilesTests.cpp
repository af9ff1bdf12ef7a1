/*
 * Checks how GI files are named, found, opened and read, using in-memory mounts in place of real
 * archives. A hash and an extension become a relative path, OpenGIFile joins that path to a scene
 * folder, and for archive scenes it may retry in a "Lightmaps" folder. The opening tests share a
 * fixture that mounts the archive and plants one file in the fallback folder. The fallback also
 * depends on the globally registered asset bundle interface, so teardown has to clear it. The
 * chart map tests write raw words to a file and read them back into an existing map.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/Hash128.h"
#include "core/utilities/ModuleInterfaces.h"
#include "core/utilities/PathUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "lighting/gi/GIFiles.h"

namespace
{
// The first two digits also name the subfolder: this hash is stored under "0a/", with the full 32
// digits repeated in the file name.
const char* const kDigits = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

// ASSERT_TRUE returns only from this helper, so after a failed write the calling test records a
// failure but carries on.
void WriteBytes(const std::string& path, const void* data, size_t size)
{
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenWrite)) << path;
    size_t written = 0;
    ASSERT_TRUE(file.Write(size, data, &written));
}

TEST(GIFiles, SolverNamesAndRelativePaths)
{
    // Both -1 and 5 map to "neo". The gap at 4 and the values beyond either end (6 and -2) must
    // give "nil" and not read outside a name table.
    const std::pair<int32_t, const char*> solvers[] = { { -1, "neo" }, { 0, "ref" }, { 1, "sse" }, { 2, "nil" },
                                                        { 4, "nil" },  { 5, "neo" }, { 6, "nil" }, { -2, "nil" } };
    for (const auto& [index, name] : solvers)
        EXPECT_STREQ(GetGISolverName(index), name) << index;

    const Hash128 hash = StringToHash128(kDigits);
    EXPECT_EQ(std::string(GetGIFileRelativePath(hash, "vis").c_str()), std::string("0a/") + kDigits + ".vis");
    EXPECT_EQ(std::string(GetGIFileRelativePath(hash, "iws.neo").c_str()), std::string("0a/") + kDigits + ".iws.neo");
    EXPECT_EQ(std::string(GetGIFileRelativePath(Hash128(), "").c_str()), "00/" + std::string(32, '0')) << "no trailing dot";
}

// An archive-like mount: scenes from archives look two folders up, in "Lightmaps".
class GIFileOpening : public testing::Test
{
protected:
    void SetUp() override
    {
        GetFileSystem().MountHandler(m_Archive);
        // Parents come before children. The last folder must match the first two digits of
        // kDigits, because m_Relative begins with "0a/".
        for (const char* folder : { "archive:/a", "archive:/a/Lightmaps", "archive:/a/Lightmaps/0a" })
            ASSERT_TRUE(FileSystemEntry(folder).CreateAsDirectory()) << folder;
        WriteBytes("archive:/a/Lightmaps/" + m_Relative, "x", 1);
    }
    void TearDown() override
    {
        // Tests register the address of a local int, which is gone by now, so the pointer must not
        // stay registered. The handler is unmounted while m_Archive still exists.
        SetAssetBundleInterface(nullptr);
        GetFileSystem().RemoveHandler(m_Archive);
    }

    MemoryFileSystemHandler m_Archive{ "archive:/" };
    // The std::string copies the characters before the temporary path is destroyed at the end of
    // this initialiser.
    const std::string m_Relative = GetGIFileRelativePath(StringToHash128(kDigits), "ecm").c_str();
};

TEST_F(GIFileOpening, ArchiveScenesFallBackToTheLightmapsFolderOnlyWithBundleSupport)
{
    LogCapture log;
    FileAccessor file;
    // The file exists only in archive:/a/Lightmaps, which is two folders above archive:/a/b/c plus
    // "Lightmaps". With no interface registered the open must fail, and the log names the direct
    // path.
    EXPECT_FALSE(OpenGIFile(file, "archive:/a/b/c", m_Relative.c_str(), false));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Failed opening GI file at relative path: '" + m_Relative +
                                            "'. Absolute path: 'archive:/a/b/c/" + m_Relative + "'.\n");

    // Only the registration matters; nothing is called on the interface.
    int registered = 0;
    SetAssetBundleInterface(reinterpret_cast<IAssetBundle*>(&registered));
    // Drops the entry from the first attempt, so the emptiness check below covers the successful
    // open alone.
    log.Clear();
    EXPECT_TRUE(OpenGIFile(file, "archive:/a/b/c", m_Relative.c_str(), false));
    EXPECT_TRUE(log.entries().empty());
    // The entry's path proves that the fallback file was opened, not one beside the scene.
    EXPECT_STREQ(file.Entry().Path(), ("archive:/a/Lightmaps/" + m_Relative).c_str());
}

// A scene path too short for two folders up would put the fallback at "/Lightmaps":
// a folder of the local file system, outside every archive.
TEST_F(GIFileOpening, TheFallbackNeverLeavesTheArchive)
{
    // Registering the interface rules out missing bundle support as the reason for the failures
    // below; only the depth of the base path is left.
    int registered = 0;
    SetAssetBundleInterface(reinterpret_cast<IAssetBundle*>(&registered));
    for (const char* base : { "archive:/a", "archive:/" })
    {
        SCOPED_TRACE(base);
        LogCapture log;
        FileAccessor file;
        EXPECT_FALSE(OpenGIFile(file, base, m_Relative.c_str(), false));
        ASSERT_EQ(log.entries().size(), 1u);
        // The message must still report the direct path, base plus relative path, even when a
        // fallback was considered.
        const std::string tried = AppendPathComponent(base, m_Relative.c_str()).c_str();
        EXPECT_NE(log.entries()[0].message.find("Absolute path: '" + tried + "'"), std::string::npos) << log.entries()[0].message;
    }
}

TEST_F(GIFileOpening, QuietMissesLogNothingAndLocalFoldersAreMadeAbsolute)
{
    LogCapture log;
    FileAccessor file;
    // The last argument silences the error; the open itself still returns false.
    EXPECT_FALSE(OpenGIFile(file, "archive:/none", m_Relative.c_str(), true));
    EXPECT_TRUE(log.entries().empty());

    EXPECT_FALSE(OpenGIFile(file, "relative/folder", "00/x.vis", false));
    ASSERT_EQ(log.entries().size(), 1u);
    // The expected path goes through the same file system call, so the test does not depend on the
    // working directory.
    const std::string absolute = GetFileSystem().ToAbsolutePath("relative/folder/00/x.vis").c_str();
    EXPECT_NE(log.entries()[0].message.find("Absolute path: '" + absolute + "'"), std::string::npos) << log.entries()[0].message;
}

// "ecm" files: width, height, then the values; every short form fails and leaves the map alone.
TEST(GIChartIndexMap, ReadsWholeFilesAndRefusesShortOrLyingOnes)
{
    MemoryFileSystemHandler::EnsureMounted();
    struct Case
    {
        const char* name;
        // Written to the file as raw 32-bit integers: width, height, then the values.
        std::vector<int32_t> words;
        bool ok;
        int32_t width;
        int32_t firstValue; // what values[0] holds afterwards
    };
    // Several rows defeat a check that looks only at the product. 65536 * 65536 is 2^32, which
    // wraps to 0 in 32 bits; -2 * -2 is 4, matching the four values supplied; -1 * 0 is 0, like a
    // legal empty map. Each side therefore has to be checked by itself.
    const Case cases[] = {
        { "whole", { 2, 2, 10, 11, 12, 13 }, true, 2, 10 },
        { "width 0 keeps the old values", { 0, 5 }, true, 0, 77 },
        { "short header", { 2 }, false, 0, 0 },
        { "short values", { 2, 2, 10, 11, 12 }, false, 0, 0 },
        { "declares more than the file holds", { 65536, 65536, 1 }, false, 0, 0 },
        { "both sides negative", { -2, -2, 1, 2, 3, 4 }, false, 0, 0 },
        { "negative width", { -3, 5, 1, 2, 3 }, false, 0, 0 },
        { "negative height", { 4, -1, 1, 2, 3, 4 }, false, 0, 0 },
        { "negative width with height 0", { -1, 0 }, false, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("mem:/chart.ecm");
        WriteBytes(path, c.words.data(), c.words.size() * sizeof(int32_t));
        GIChartIndexMap* map = GIChartIndexMap::Create(1, 1);
        ASSERT_NE(map, nullptr);
        // A marker no case stores as a value: finding 77 afterwards means that values[0] was not
        // written.
        map->values[0] = 77;
        FileAccessor file;
        ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenRead));
        EXPECT_EQ(GIChartIndexMap::Read(*map, file), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(map->width, c.width);
            EXPECT_EQ(map->values[0], c.firstValue);
            // Only the 2x2 case has a fourth value. The width 0 case still has the single value
            // allocated by Create(1, 1), so index 3 would be out of range there.
            if (c.width == 2)
            {
                EXPECT_EQ(map->values[3], 13);
            }
        }
        else
        {
            // A refused file leaves the map as it was: its size still fits its values.
            EXPECT_EQ(map->width, 1);
            EXPECT_EQ(map->height, 1);
            EXPECT_EQ(map->values[0], 77);
        }
        GIChartIndexMap::Destroy(map);
    }
}

TEST(GIChartIndexMap, CreateAllocatesValuesOnlyForAnArea)
{
    // The area is 0 * 4 = 0, so no values are allocated, yet the map object exists and keeps its
    // height.
    GIChartIndexMap* empty = GIChartIndexMap::Create(0, 4);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->values, nullptr);
    EXPECT_EQ(empty->height, 4);
    GIChartIndexMap::Destroy(empty);
    // Destroy must accept null.
    GIChartIndexMap::Destroy(nullptr);
}
}
