#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Where test files go: the build's test area under ctest, else the system's temporary folder.
inline std::filesystem::path TestFilesRoot()
{
    const char* root = std::getenv("VISTREL_TEST_TMP");
    return root != nullptr && *root != '\0' ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}

// A new folder in `parent` (made when missing) named `prefix` and random
// characters, so no other run can have picked the name; empty when none could be made.
inline std::string MakeUniqueFolder(const std::filesystem::path& parent, const std::string& prefix)
{
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Set while a ChildProcessTempFolders lives, as "<pid>:<folder>": the folder
// the child processes of process <pid> make their TempFolders in. A child
// inherits it through the environment.
inline constexpr const char* kChildTempFoldersVariable = "VISTREL_CHILD_TEMP_FOLDERS";

// The folder the variable names when process `owner` set it, empty otherwise.
// Only the parent's is trusted for TempFolders: one some other process set (an
// outer run's, or one a spawned process inherited) names a folder nobody removes.
inline std::filesystem::path ChildTempFoldersKeptBy(pid_t owner)
{
    const char* value = std::getenv(kChildTempFoldersVariable);
    if (value == nullptr)
        return {};
    char* end = nullptr;
    const long setBy = std::strtol(value, &end, 10);
    if (end == value || *end != ':' || setBy != static_cast<long>(owner))
        return {};
    // Gone: its owner has ended the scope; made again, it would stay for good.
    const std::filesystem::path folder(end + 1);
    std::error_code ignored;
    return !folder.empty() && std::filesystem::is_directory(folder, ignored) ? folder : std::filesystem::path();
}

// Where a TempFolder goes: inside the folder its parent test process keeps for
// it when it is made in a child, else in the test files' root.
inline std::filesystem::path TempFolderParent()
{
    const std::filesystem::path shared = ChildTempFoldersKeptBy(getppid());
    return !shared.empty() ? shared : TestFilesRoot();
}

// A fresh folder of the running test, removed however the test ends. It can
// only be made while a test runs, since it is named after the test.
class TempFolder
{
public:
    TempFolder()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "vistrel";
        // Parameterised names hold slashes; a long name must leave room for the random part.
        std::replace(name.begin(), name.end(), '/', '-');
        name.resize(std::min<size_t>(name.size(), 200));
        const std::filesystem::path parent = TempFolderParent();
        path_ = MakeUniqueFolder(parent, name);
        if (path_.empty())
        {
            // Read before building the message, whose calls may set it.
            const int cause = errno;
            throw std::system_error(cause, std::generic_category(), "cannot make a folder in " + parent.string());
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path(const std::string& relative = {}) const
    {
        return relative.empty() ? path_.string() : (path_ / relative).string();
    }

private:
    std::filesystem::path path_;
};

// A death test run in the "threadsafe" style runs the test again in a child
// process, whose folders (its fixture's too) stay when it ends without its
// clean-up. While one of these lives in the test's own process, the children's
// TempFolders are made in a folder this process removes when it ends; made in
// a child, it does nothing.
class ChildProcessTempFolders
{
public:
    ChildProcessTempFolders()
    {
        // Made in a child, or inside another one's scope in this process, it does nothing.
        if (!ChildTempFoldersKeptBy(getppid()).empty() || !ChildTempFoldersKeptBy(getpid()).empty())
            return;
        owned_ = MakeUniqueFolder(TestFilesRoot(), "vistrel-child-folders");
        if (owned_.empty())
        {
            const int cause = errno;
            throw std::system_error(cause, std::generic_category(), "cannot make a folder in " + TestFilesRoot().string());
        }
        setenv(kChildTempFoldersVariable, (std::to_string(getpid()) + ":" + owned_).c_str(), 1);
    }
    ~ChildProcessTempFolders()
    {
        if (owned_.empty())
            return;
        unsetenv(kChildTempFoldersVariable);
        std::error_code ignored;
        std::filesystem::remove_all(owned_, ignored);
    }
    ChildProcessTempFolders(const ChildProcessTempFolders&) = delete;
    ChildProcessTempFolders& operator=(const ChildProcessTempFolders&) = delete;

private:
    std::string owned_;
};
