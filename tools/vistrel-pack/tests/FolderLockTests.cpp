/*
 * Makes flock fail in a child process and checks that a pack then reports the lock error and
 * leaves the disk as it was. The order matters: sound packs and snapshots of the folders come
 * first, then the failing call is set up, then the same packs run again. Mismatches from both
 * cases are gathered in one string, which the parent expects to be empty.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tools/vistrel-pack/tests/PackTestSupport.h"
#include "tools/vistrel-pack/tests/SystemCallWatch.h"

namespace
{
    namespace fs = std::filesystem;
}

// Without the lock another pack of the folder could build in the same staging
// folder at once, so a pack that cannot take it stops before writing anything.
TEST(VistrelPack, APackThatCannotLockTheParentFolderWritesNothing)
{
    const fs::path root = Scratch("unlocked");
    fs::create_directories(root);
    const std::string report = InChildProcess([&]() -> std::string {
        const std::string json = R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})";
        const struct
        {
            const char* name;
            bool packedBefore;
        } cases[] = {
            { "new", false },
            { "packed-before", true },
        };
        const auto contents = [](const fs::path& folder) {
            return fs::exists(folder) ? FolderContents(folder) : std::map<std::string, std::string>();
        };
        std::map<std::string, std::map<std::string, std::string>> before;
        for (const auto& test : cases)
        {
            if (test.packedBefore && !Pack(json, root / test.name).empty())
                return std::string(test.name) + ": the sound description did not pack";
            before[test.name] = contents(root / test.name);
        }
        // Comes after the packs above, which could not succeed without the lock. A nonzero answer
        // from the handler becomes the call's errno.
        if (!WatchSystemCalls({ SYS_flock }, [](const WatchedCall&) { return ENOLCK; }))
            return "the failing lock could not be set up";
        std::string mismatches;
        for (const auto& test : cases)
        {
            const fs::path folder = root / test.name;
            const std::string error = Pack(json, folder);
            // The ending is the C library's text for ENOLCK, so its wording is part of what is
            // compared.
            if (error != "cannot lock " + root.string() + " against other packs of it: No locks available")
                mismatches += std::string(test.name) + ": got \"" + error + "\"; ";
            // A missing folder and an empty one both give an empty map, so existence is compared
            // separately.
            if (fs::exists(folder) != test.packedBefore || contents(folder) != before[test.name])
                mismatches += std::string(test.name) + ": the folder changed; ";
            if (fs::exists(folder.string() + ".partial") || fs::exists(folder.string() + ".previous"))
                mismatches += std::string(test.name) + ": files left beside the folder; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}
