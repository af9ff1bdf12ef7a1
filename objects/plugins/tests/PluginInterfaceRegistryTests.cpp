#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "objects/plugins/PluginInterfaceRegistry.h"

namespace
{
    int g_TableA = 0;
    int g_TableB = 0;
}

TEST(PluginInterfaceRegistry, BothIdentifierFormsReachTheSameTable)
{
    PluginInterfaces& registry = *GetPluginInterfaceRegistry();
    const PluginInterfaceGUID guid = { 0x1111222233334444ULL, 0x5555666677778888ULL };
    EXPECT_EQ(registry.GetInterface(guid), nullptr);

    registry.RegisterInterface(guid, &g_TableA);
    EXPECT_EQ(registry.GetInterfaceSplit(guid.high, guid.low), &g_TableA);
    // Identifiers sharing one half are different interfaces.
    EXPECT_EQ(registry.GetInterfaceSplit(guid.high, 0), nullptr);
    EXPECT_EQ(registry.GetInterfaceSplit(guid.low, guid.high), nullptr);

    registry.RegisterInterfaceSplit(guid.high, guid.low, &g_TableB);
    EXPECT_EQ(registry.GetInterface(guid), &g_TableB);

    registry.RegisterInterface(guid, nullptr);
    EXPECT_EQ(registry.GetInterface(guid), nullptr);
}

TEST(PluginInterfaceRegistry, ThreadsRegisterAndLookUpAtOnce)
{
    PluginInterfaces& registry = *GetPluginInterfaceRegistry();
    constexpr int kThreads = 4;
    constexpr uint64_t kPerThread = 500;
    static int tables[kThreads];
    std::vector<std::thread> threads;
    std::vector<int> misses(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (uint64_t i = 0; i < kPerThread; ++i)
            {
                registry.RegisterInterfaceSplit(0xC0FFEEULL + t, i, &tables[t]);
                if (registry.GetInterfaceSplit(0xC0FFEEULL + t, i) != &tables[t])
                    ++misses[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(misses[t], 0);
        for (uint64_t i = 0; i < kPerThread; ++i)
            registry.RegisterInterfaceSplit(0xC0FFEEULL + t, i, nullptr);
    }
    EXPECT_EQ(registry.GetInterfaceSplit(0xC0FFEEULL, 0), nullptr);
}

namespace
{
    constexpr PluginInterfaceGUID kKeptAtExit = { 0xE817ULL, 0x1ULL };
    constexpr PluginInterfaceGUID kWithdrawnAtExit = { 0xE817ULL, 0x2ULL };
    bool g_UseRegistryAtExit = false;

    // What a plug-in's static destructor does: withdraw its own table, look up another.
    void UseRegistryAtExit()
    {
        if (!g_UseRegistryAtExit)
            return;
        PluginInterfaces& registry = *GetPluginInterfaceRegistry();
        registry.RegisterInterface(kWithdrawnAtExit, nullptr);
        std::_Exit(registry.GetInterface(kKeptAtExit) == &g_TableA && registry.GetInterface(kWithdrawnAtExit) == nullptr ? 0 : 3);
    }

    // Registered at load, before the registry's first use, so that it runs after
    // the statics made by that use are destroyed.
    const int g_UseRegistryAtExitRegistered = std::atexit(&UseRegistryAtExit);
}

TEST(PluginInterfaceRegistry, PluginsReachTheRegistryDuringStaticDestruction)
{
    ASSERT_EQ(g_UseRegistryAtExitRegistered, 0);
    EXPECT_EXIT(
        {
            PluginInterfaces& registry = *GetPluginInterfaceRegistry();
            registry.RegisterInterface(kKeptAtExit, &g_TableA);
            registry.RegisterInterface(kWithdrawnAtExit, &g_TableB);
            g_UseRegistryAtExit = true;
            std::exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

// A child forked while a plug-in's thread was inside the registry looks up on its own.
TEST(PluginInterfaceRegistry, AForkedChildUsesTheRegistry)
{
    PluginInterfaces& registry = *GetPluginInterfaceRegistry();
    const PluginInterfaceGUID guid = { 0xF0F0ULL, 0x1ULL };
    registry.RegisterInterface(guid, &g_TableA);
    std::atomic<bool> stop{ false };
    std::thread plugin([&] {
        while (!stop.load())
            registry.GetInterface(guid);
    });
    int failedChildren = 0;
    for (int round = 0; round < 100 && failedChildren == 0; ++round)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            alarm(2); // a child that hangs is killed
            std::_Exit(registry.GetInterface(guid) == &g_TableA ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failedChildren;
    }
    stop = true;
    plugin.join();
    registry.RegisterInterface(guid, nullptr);
    EXPECT_EQ(failedChildren, 0);
}
