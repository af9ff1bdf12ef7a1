#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/tests/MemoryTestSupport.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/classes/CoreModuleClassProxies.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingClassesTable.h"
#include "scripting/classes/ScriptingShimCall.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
class ScriptingClassTablesTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        CleanupScriptingClasses();
        SetupScriptingClasses();
        ScriptingTest::TearDown();
    }
};

TEST_F(ScriptingClassTablesTest, CoreTableIsBuiltOnceAndRegisteredOnce)
{
    CoreScriptingClasses* table = GetCoreScriptingClasses();
    EXPECT_EQ(GetCoreScriptingClasses(), table);
    const uint32_t setups = ScriptingClassesSetupCallbacks().size();
    RegisterScriptingClassesTable(BuildCoreScriptingClasses, FreeCoreScriptingClasses);
    EXPECT_EQ(ScriptingClassesSetupCallbacks().size(), setups);
    EXPECT_TRUE(ScriptingClassesSetupCallbacks().IsRegistered(BuildCoreScriptingClasses));
    EXPECT_TRUE(ScriptingClassesCleanupCallbacks().IsRegistered(FreeCoreScriptingClasses));

    EXPECT_EQ(table->object, ZerozaEngine::Object::StaticClass());
    EXPECT_EQ(table->monoBehaviour, ZerozaEngine::MonoBehaviour::StaticClass());
    EXPECT_EQ(table->waitForSeconds, ZerozaEngine::WaitForSeconds::StaticClass());
    EXPECT_STREQ(ScriptingMethodGetName(table->setupCoroutine_InvokeMoveNext), "InvokeMoveNext");
    EXPECT_STREQ(ScriptingMethodGetName(table->stackTraceUtility_SetProjectFolder), "SetProjectFolder");
    EXPECT_EQ(table->allocator, nullptr);
}

TEST_F(ScriptingClassTablesTest, MissingSlotsReportOnlyWhenNotSilent)
{
    FreeCoreScriptingClasses();
    s_Logs.clear();
    CoreScriptingClasses* table = GetCoreScriptingClasses();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(CountLogs("Unable to find type [ZerozaEngine.CoreModule.dll]Zeroza.Collections.DeallocateOnJobCompletionAttribute"), 1);
    EXPECT_EQ(CountLogs("Unable to find method InvokePanicFunction in [ZerozaEngine.CoreModule.dll]Zeroza.Jobs.LowLevel.Unsafe.JobsUtility"), 1);
    EXPECT_EQ(CountLogs("Unable to find type [ZerozaEngine.CoreModule.dll]ZerozaEngine.PlayerLoop.EarlyUpdate/AnalyticsCoreStatsUpdate"), 1);
    for (const CapturedLog& log : s_Logs)
    {
        EXPECT_EQ(log.message.find("Zeroza.Collections.Allocator"), std::string::npos);
        EXPECT_EQ(log.message.find("CreateEnumInfoFromNativeEnum"), std::string::npos);
        EXPECT_EQ(log.message.find("ProfilerMarker/AutoScope"), std::string::npos);
    }
}

TEST_F(ScriptingClassTablesTest, PassesEmptyAndRefillProxiesTablesAndSystemClasses)
{
    const ScriptingClassProxy& object = GetCoreModuleClassProxy(kObjectProxy);
    ASSERT_EQ(object.klass, ZerozaEngine::Object::StaticClass());
    ScriptingArrayPtr kept = reinterpret_cast<ScriptingArrayPtr>(object.arrayKeeper.Resolve());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(ScriptingArrayLength(kept), 0u);
    EXPECT_EQ(brelt_array_class_get(object.klass, 1), ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(kept)));
    EXPECT_EQ(GetObjectCachedPtrField().offset, 16);
    EXPECT_EQ(GetCoreModuleClassProxy(kScriptableObjectProxy).klass, ZerozaEngine::ScriptableObject::StaticClass());
    EXPECT_EQ(GetCoreModuleClassProxy(kSpriteRendererProxy).klass, nullptr);
    EXPECT_FALSE(GetCoreModuleClassProxy(kSpriteRendererProxy).arrayKeeper.HasHandle());

    CleanupScriptingClasses();
    for (size_t i = 0; i < kCoreModuleProxyCount; ++i)
    {
        EXPECT_EQ(GetCoreModuleClassProxy(i).klass, nullptr);
        EXPECT_FALSE(GetCoreModuleClassProxy(i).arrayKeeper.HasHandle());
    }
    EXPECT_EQ(GetObjectCachedPtrField().offset, -1);
    EXPECT_EQ(GetMonoManagerCommonClasses().string, nullptr);
    EXPECT_EQ(GetMonoManagerCommonClasses().engineCoreImage, nullptr);

    SetupScriptingClasses();
    EXPECT_EQ(GetCoreModuleClassProxy(kObjectProxy).klass, ZerozaEngine::Object::StaticClass());
    EXPECT_EQ(GetObjectCachedPtrField().offset, 16);
    EXPECT_NE(GetMonoManagerCommonClasses().string, nullptr);
    EXPECT_EQ(GetCoreScriptingClasses()->object, ZerozaEngine::Object::StaticClass());
}

// A set-up pass over a table still built, as running the pass twice does,
// refills the block it has instead of dropping it.
using ScriptingClassTableMemory = ActiveMemoryManagerTest;

TEST_F(ScriptingClassTableMemory, BuildingATableAgainKeepsOneBlock)
{
    const ScriptingClassesSlot slots[] = {{kOptionalClass, "ZerozaEngine", "Object"}};
    ScriptingClassesTableInfo table{"ZerozaEngine.CoreModule.dll", slots, 1, nullptr};
    const BaseAllocator& allocator = *Manager().GetAllocator(MemLabelId::ScriptManager);
    const uint32_t before = allocator.AllocationCount();
    BuildScriptingClassesTable(table);
    BuildScriptingClassesTable(table);
    EXPECT_EQ(allocator.AllocationCount(), before + 1);
    FreeScriptingClassesTable(table);
    EXPECT_EQ(allocator.AllocationCount(), before);
}

// A proxy resolved again without its clean-up, as a second set-up pass does,
// lets the array it kept go. Stray words on the conservatively scanned stacks
// may keep one or two; every one of them would be held for the life of the process.
TEST_F(ScriptingClassTablesTest, ResolvingAProxyAgainLetsItsOldArrayGo)
{
    constexpr int kResolves = 32;
    const ScriptingClassProxyKey key{"::Scripting::ZerozaEngine::ObjectProxy", "ZerozaEngine.CoreModule.dll", "ZerozaEngine",
                                     "Object", 8};
    ScriptingClassProxy proxy;
    std::vector<ManagedGCHandle> watched(kResolves);
    [&]() __attribute__((noinline)) {
        for (ManagedGCHandle& handle : watched)
        {
            ResolveScriptingClassProxy(key, proxy, nullptr, 0);
            handle.AcquireWeak(proxy.arrayKeeper.Resolve());
        }
    }();
    ClearScriptingClassProxy(proxy, nullptr, 0);
    ScriptingGCCollect(0);
    rt::WaitForPendingFinalizers();
    int kept = 0;
    for (ManagedGCHandle& handle : watched)
    {
        kept += handle.Resolve() != nullptr ? 1 : 0;
        handle.Release();
    }
    EXPECT_LE(kept, 2);
}

// A proxy resolved again once its class is gone from the assemblies forgets the
// fields it found before: an old offset would be read from objects of no such class.
TEST_F(ScriptingClassTablesTest, ResolvingAProxyWhoseClassIsGoneForgetsItsFields)
{
    const ScriptingClassProxyKey key{"::Scripting::ZerozaEngine::ObjectProxy", "ZerozaEngine.CoreModule.dll", "ZerozaEngine",
                                     "Object", 8};
    ScriptingClassProxy proxy;
    ScriptingClassProxyField fields[] = {{-1, "CachedPtr", nullptr}};
    ResolveScriptingClassProxy(key, proxy, fields, 1);
    ASSERT_NE(proxy.klass, nullptr);
    ASSERT_EQ(fields[0].offset, 16);

    ReopenAssemblies({{"ZerozaEngine.dll", 0}});
    ResolveScriptingClassProxy(key, proxy, fields, 1);
    EXPECT_EQ(proxy.klass, nullptr);
    EXPECT_FALSE(proxy.arrayKeeper.HasHandle());
    EXPECT_EQ(fields[0].field, nullptr);
    EXPECT_EQ(fields[0].offset, -1);
    ReopenDefaultAssemblies();
    ClearScriptingClassProxy(proxy, fields, 1);
}

TEST(CoreModuleClassProxyKeys, NamesFollowNamespacesNestingAndGenericArity)
{
    struct Expected
    {
        size_t index;
        const char* proxyName;
        const char* nameSpace;
        const char* className;
        int32_t elementSize;
    };
    const Expected cases[] = {
        {0, "::Scripting::Zeroza::Collections::AllocatorProxy", "Zeroza.Collections", "Allocator", 1},
        {kObjectProxy, "::Scripting::ZerozaEngine::ObjectProxy", "ZerozaEngine", "Object", 8},
    };
    for (const Expected& e : cases)
    {
        const ScriptingClassProxyKey& key = GetCoreModuleClassProxyKey(e.index);
        EXPECT_STREQ(key.proxyName, e.proxyName);
        EXPECT_STREQ(key.nameSpace, e.nameSpace);
        EXPECT_STREQ(key.className, e.className);
        EXPECT_EQ(key.elementSize, e.elementSize);
    }
    int generics = 0;
    for (size_t i = 0; i < kCoreModuleProxyCount; ++i)
    {
        const ScriptingClassProxyKey& key = GetCoreModuleClassProxyKey(i);
        const std::string name = key.proxyName;
        if (std::string(key.className) == "AutoScope")
        {
            EXPECT_EQ(name, "::Scripting::Zeroza::Profiling::ProfilerMarker::AutoScopeProxy");
            EXPECT_STREQ(key.nameSpace, "");
        }
        if (std::string(key.className).find('`') != std::string::npos)
        {
            ++generics;
            EXPECT_NE(name.find('_'), std::string::npos) << name;
        }
    }
    EXPECT_EQ(generics, 5);
    EXPECT_STREQ(GetCoreModuleClassProxyKey(kCoreModuleProxyCount - 1).assembly, "ZerozaEngine.Physics2DModule.dll");
}

TEST_F(ScriptingClassTablesTest, CallShimsCallThroughTheCoreTableAndSkipMissingMethods)
{
    const int32_t before = ZerozaEngine::ZerozaSynchronizationContext::s_Executions;
    InvokeZerozaSynchronizationContextExecuteTasks(nullptr);
    EXPECT_EQ(ZerozaEngine::ZerozaSynchronizationContext::s_Executions, before + 1);
    ScriptingExceptionPtr exception;
    EXPECT_TRUE(InvokeDebugIsLoggingEnabled(&exception));
    int32_t interval = 1;
    EXPECT_EQ(InvokeOnDemandRenderingGetRenderFrameInterval(&interval, nullptr), 1) << "a missing method is not called";
}

// A shim of a method declared to return an object reads only a boxed value;
// any other reference, a null result or an exception is no number and no truth.
TEST_F(ScriptingClassTablesTest, BoolAndIntShimsReadOnlyBoxedValuesOfAnObjectResult)
{
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    auto box = [](ScriptingClassPtr klass, const void* value, size_t size) {
        ScriptingObjectPtr boxed = ScriptingObjectNew(klass);
        std::memcpy(ScriptingObjectUnbox(boxed), value, size);
        return boxed;
    };
    const int32_t seven = 7;
    const bool yes = true;
    struct Case
    {
        const char* name;
        const char* method;
        ScriptingObjectPtr result;
        int32_t expectedInt;
        bool expectedBool;
        bool expectException;
    };
    const Case cases[] = {
        {"boxed int", "Echo", box(classes.int32, &seven, sizeof seven), 7, true, false},
        {"boxed bool", "Echo", box(classes.boolean, &yes, sizeof yes), 1, true, false},
        {"string", "Echo", reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew("abc")), 0, false, false},
        {"array", "Echo", reinterpret_cast<ScriptingObjectPtr>(ScriptingArrayNew(classes.byte, 1, 5)), 0, false, false},
        {"null", "Echo", nullptr, 0, false, false},
        {"primitive result", "Yes", nullptr, 1, true, false},
        {"exception", "Throw", nullptr, 0, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptingMethodPtr method = ScriptingFindMethod(BridgeTests::Receiver::StaticClass(), c.method, -1);
        ASSERT_NE(method, nullptr);
        ScriptingExceptionPtr exception;
        ShimCall intShim(method, &exception);
        if (ScriptingMethodGetParamCount(method) == 1)
            intShim.call.arguments.AddObject(c.result);
        EXPECT_EQ(intShim.InvokeInt(), c.expectedInt);
        EXPECT_EQ(exception.IsEmpty(), !c.expectException);
        ShimCall boolShim(method, &exception);
        if (ScriptingMethodGetParamCount(method) == 1)
            boolShim.call.arguments.AddObject(c.result);
        EXPECT_EQ(boolShim.InvokeBool(), c.expectedBool);
        EXPECT_EQ(exception.IsEmpty(), !c.expectException);
    }
}
}
