#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "core/utilities/FileUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "sdk/tests/TempFolder.h"
#include "startup/DynamicLibrary.h"

namespace
{
    // A real shared library of the system, found through the loader.
    std::string SystemLibraryPath()
    {
        void* handle = ::dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            handle = ::dlopen("libm.so.6", RTLD_NOW);
        Dl_info info{};
        void* symbol = handle != nullptr ? ::dlsym(handle, "cos") : nullptr;
        if (symbol == nullptr || ::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr)
            return std::string();
        return std::filesystem::canonical(info.dli_fname).string();
    }

    // A folder inside the application's folder with a copy of a system library
    // and a symbolic link that leads back out of it.
    class DynamicLibraryTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_System = SystemLibraryPath();
            ASSERT_FALSE(m_System.empty());
            m_Folder = MakeUniqueFolder(GetApplicationPath().c_str(), "native-library-test");
            ASSERT_FALSE(m_Folder.empty()) << "no folder could be made in " << GetApplicationPath().c_str();
            std::filesystem::copy_file(m_System, m_Folder + "/libcopy.so");
            std::filesystem::create_symlink(m_System, m_Folder + "/liblink.so");
        }
        void TearDown() override
        {
            if (!m_Folder.empty())
                std::filesystem::remove_all(m_Folder);
        }

        std::string m_System;
        std::string m_Folder;
    };
}

TEST_F(DynamicLibraryTest, OpensALibraryInsideTheApplicationFolder)
{
    void* handle = LoadDynamicLibrary((m_Folder + "/libcopy.so").c_str(), true);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(LookupSymbol(handle, "cos"), nullptr);
    EXPECT_EQ(LookupSymbol(handle, "no_such_symbol_here"), nullptr);
    UnloadDynamicLibrary(handle);
}

TEST_F(DynamicLibraryTest, RefusesLibrariesOutsideTheApplicationFolders)
{
    const std::string outside[] = {
        m_System,                                                   // plainly outside
        m_Folder + "/liblink.so",                                   // a link inside that leads out
        m_Folder + "/../../../../../../../../../.." + m_System,     // climbing out with ".."
    };
    for (const std::string& path : outside)
    {
        LogCapture log;
        EXPECT_EQ(LoadDynamicLibrary(path.c_str(), true), nullptr) << path;
        EXPECT_TRUE(log.Contains("Plugins: Refused to open " + path)) << path;
    }
    EXPECT_EQ(LoadDynamicLibrary(nullptr, false), nullptr);
    EXPECT_EQ(LoadDynamicLibrary("", false), nullptr);
}

// A name without a folder is checked where it resolves, in the working
// folder; the loader must open that file, not one its search path finds.
TEST_F(DynamicLibraryTest, OpensTheFileTheCheckApprovedForANameWithoutAFolder)
{
    const std::string name = std::filesystem::path(m_System).filename().string();
    std::filesystem::copy_file(m_System, m_Folder + "/" + name);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_Folder);
    void* handle = LoadDynamicLibrary(name.c_str(), true);
    std::filesystem::current_path(previous);
    ASSERT_NE(handle, nullptr);
    Dl_info info{};
    void* symbol = LookupSymbol(handle, "cos");
    ASSERT_TRUE(symbol != nullptr && ::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr);
    EXPECT_EQ(std::filesystem::canonical(info.dli_fname).string(), std::filesystem::canonical(m_Folder + "/" + name).string());
    UnloadDynamicLibrary(handle);
}

TEST_F(DynamicLibraryTest, ABrokenLibraryWarnsOnlyWhenAsked)
{
    const std::string path = m_Folder + "/libbroken.so";
    std::filesystem::resize_file(std::filesystem::path(m_Folder + "/libcopy.so"), 16);
    std::filesystem::rename(m_Folder + "/libcopy.so", path);
    {
        LogCapture log;
        EXPECT_EQ(LoadDynamicLibrary(path.c_str(), false), nullptr);
        EXPECT_TRUE(log.entries().empty());
    }
    LogCapture log;
    EXPECT_EQ(LoadDynamicLibrary(path.c_str(), true), nullptr);
    EXPECT_TRUE(log.Contains("Plugins: Couldn't open " + path + ", error: "));
}

// A library that is not there is no attempt to leave the application's
// folders: it warns as any library that cannot be opened, and only when asked.
TEST_F(DynamicLibraryTest, AMissingLibraryWarnsOnlyWhenAsked)
{
    const std::string path = m_Folder + "/libmissing.so";
    {
        LogCapture log;
        EXPECT_EQ(LoadDynamicLibrary(path.c_str(), false), nullptr);
        EXPECT_TRUE(log.entries().empty());
    }
    LogCapture log;
    EXPECT_EQ(LoadDynamicLibrary(path.c_str(), true), nullptr);
    EXPECT_TRUE(log.Contains("Plugins: Couldn't open " + path + ", error: "));
    EXPECT_FALSE(log.Contains("Refused"));
}

// An application started from the root folder must not approve every library
// of the system as one of its own.
TEST(DynamicLibraryFolders, OnlyPathsBelowAFolderOtherThanTheRootAreInside)
{
    struct Case
    {
        const char* path;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {"/usr/lib/libm.so.6", "/", false},
        {"/plugin.so", "/", false},
        {"/app/Plugins/lib.so", "/app", true},
        {"/app/Plugins/lib.so", "/app/", true},
        {"/application/lib.so", "/app", false},
        {"/app", "/app", false},
        {"/app/lib.so", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}
