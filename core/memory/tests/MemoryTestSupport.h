#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "core/log/Console.h"

#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/config/BootConfig.h"
#include "core/config/CommandLine.h"
#include "core/memory/MemorySetup.h"
#include "core/threads/Thread.h"

// Collects everything printed on the console, log entries included, while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        Text().clear();
        SetConsolePrintHook(&Append);
    }
    ~ConsoleCapture() { SetConsolePrintHook(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    static std::string& Text()
    {
        static std::string text;
        return text;
    }

private:
    static int32_t Append(int32_t, const char* format, va_list args)
    {
        va_list copy;
        va_copy(copy, args);
        const int length = vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string piece(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
        vsnprintf(piece.data(), piece.size(), format, args);
        piece.pop_back();
        Text() += piece;
        return 0;
    }
};

// Death tests match the standard error stream: the console goes there instead.
inline void RouteConsoleToStandardError()
{
    SetConsolePrintHook([](int32_t, const char* format, va_list args) {
        vfprintf(stderr, format, args);
        return int32_t{0};
    });
}

// Sets the global memory manager up with the given "boot.config" values and
// command line for one test, and ends it afterwards (back to the bootstrap
// allocator), so that every test starts from the same state.
class ActiveMemoryManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetCurrentThreadAsMainThread();
        ConfigureStartup();
        {
            ConsoleCapture console;
            MemoryManager::LateStaticInitialize();
            m_SetupOutput = console.Text();
        }
        ASSERT_TRUE(GetMemoryManager().IsActive());
    }

    void TearDown() override
    {
        MemoryManagerOnThreadExit();
        GetBootConfigData().Clear();
        ParseCommandLine(0, nullptr);
        SetPhysicalMemoryMBForTests(0);
    }

    // Overridden by fixtures that need other start-up values.
    virtual void ConfigureStartup() {}

    static MemoryManager& Manager() { return GetMemoryManager(); }

    static const char* AllocatorNameOf(MemLabelId label)
    {
        BaseAllocator* allocator = Manager().GetAllocator(label);
        return allocator != nullptr ? allocator->GetName() : "(none)";
    }

    static const char* OwnerNameOf(const void* pointer)
    {
        BaseAllocator* allocator = Manager().FindAllocatorOfPointer(pointer);
        return allocator != nullptr ? allocator->GetName() : "(none)";
    }

    // Console and log output of the set-up.
    std::string m_SetupOutput;
};

// Runs `body` on a new engine-like thread (which releases its allocator
// state as it ends) and waits for it.
template<typename Body>
void RunOnOtherThread(Body body)
{
    std::thread([&body] {
        body();
        MemoryManagerOnThreadExit();
    }).join();
}
