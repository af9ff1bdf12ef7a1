#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/interim/InterimStartup.h"

// Sets the global memory manager up with the given "boot.config" values and
// command line for one test, and ends it afterwards (back to the bootstrap
// allocator), so that every test starts from the same state.
class ActiveMemoryManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        interim::RecordMainThread();
        ConfigureStartup();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        MemoryManager::LateStaticInitialize();
        m_SetupErrors = testing::internal::GetCapturedStderr();
        m_SetupOutput = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(GetMemoryManager().IsActive());
    }

    void TearDown() override
    {
        MemoryManagerOnThreadExit();
        interim::ClearBootConfig();
        interim::ClearCommandLine();
        interim::SetPhysicalMemoryMBForTests(0);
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

    std::string m_SetupOutput;
    std::string m_SetupErrors;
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
