#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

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
        path_ = MakeUniqueFolder(TestFilesRoot(), name);
        if (path_.empty())
        {
            // Read before building the message, whose calls may set it.
            const int cause = errno;
            throw std::system_error(cause, std::generic_category(), "cannot make a folder in " + TestFilesRoot().string());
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
