#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// A fresh folder under the test build's temporary area, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        const char* root = std::getenv("VISTREL_TEST_TMP");
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(root && *root ? root : std::filesystem::temp_directory_path().c_str()) /
            (std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }

    std::string path(const std::string& relative = {}) const
    {
        return relative.empty() ? path_.string() : (path_ / relative).string();
    }

private:
    std::filesystem::path path_;
};
