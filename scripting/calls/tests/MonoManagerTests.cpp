#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/scripting/ScriptingManagerState.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "files/serialization/Hash128Serialization.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/classes/CoreModuleClassProxies.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
Hash128 HashOf(uint8_t first)
{
    Hash128 hash;
    hash.bytes[0] = first;
    hash.bytes[15] = static_cast<uint8_t>(first + 1);
    return hash;
}

MonoManager* NewMonoManager()
{
    return static_cast<MonoManager*>(Object::CreateOfType(MonoManager::GetTypeInfo(), &MonoManager::GetTypeInfo(), 0,
                                                          MemLabelId::ScriptManager, kCreateObjectDefault));
}

// The stored form of the three fields, with class ids as written by another run.
struct StoredMonoManager
{
    // The stored layout's own pairs: the engine's pair types define their
    // transfers in its sources, out of this file's reach.
    struct ScriptHash
    {
        Hash128 script;
        Hash128 hash;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(script, "first");
            transfer.Transfer(hash, "second");
        }
    };

    struct ClassHash
    {
        int32_t classID;
        Hash128 hash;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.TransferWithTypeString(classID, "first", "Type*");
            transfer.Transfer(hash, "second");
        }
    };

    std::vector<ScriptHash> scriptHashes;
    std::vector<ClassHash> classHashes;
    std::vector<ManagedScriptReference> scripts;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferWithTypeString(scriptHashes, "m_ScriptHashes", "map");
        transfer.TransferWithTypeString(classHashes, "m_RuntimeClassHashes", "map");
        transfer.TransferWithTypeString(scripts, "m_Scripts", "set");
    }
};

class MonoManagerTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        ReopenDefaultAssemblies();
        ScriptingTest::TearDown();
    }
};

std::string gLoadSteps;

TEST_F(MonoManagerTest, LoadingOpensTheAssembliesThenAnnouncesTheScriptTablesAndDestroyingClosesThem)
{
    gLoadSteps.clear();
    auto assembliesOpened = [] { gLoadSteps += IsScriptingManagerActive() ? "opened " : "closed "; };
    auto announce = [] { gLoadSteps += "announced "; };
    const MonoManager::AssembliesOpenedHook installed = MonoManager::SetAssembliesOpenedHook(assembliesOpened);
    GetGlobalCallbacks().didSetupScriptTables.Register(announce);

    MonoManager* manager = NewMonoManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(MonoManagerExists());
    EXPECT_EQ(&GetMonoManager(), manager);
    EXPECT_EQ(ScriptingGetMonoManager(), manager);
    manager->AwakeFromLoad(kDidLoadFromDisk);
    GetGlobalCallbacks().didSetupScriptTables.Unregister(announce);
    MonoManager::SetAssembliesOpenedHook(installed);

    EXPECT_EQ(gLoadSteps, "opened announced ") << "the transfer kinds are registered with the assemblies open, before the tables are announced";
    EXPECT_TRUE(IsScriptingManagerActive());
    EXPECT_EQ(manager->GetClassFromAssembly("BridgeTests", "BridgeTests", "Base"), BridgeTests::Base::StaticClass());
    EXPECT_EQ(ScriptingFindClassInAssembly("Sub/Dir/BridgeTests.dll", "BridgeTests", "Base"), BridgeTests::Base::StaticClass());
    EXPECT_EQ(manager->GetAssemblyIndexFromImage(manager->GetAssemblyImage(1)), 1);
    EXPECT_EQ(manager->CreateInstance(nullptr), nullptr);

    Object::Delete(manager);
    EXPECT_FALSE(MonoManagerExists());
    EXPECT_FALSE(IsScriptingManagerActive());
    EXPECT_EQ(GetCoreModuleClassProxy(kObjectProxy).klass, nullptr);
    EXPECT_EQ(ScriptingFindClassInAssembly("Sub/Dir/BridgeTests.dll", "BridgeTests", "Base"), nullptr);
}

TEST_F(MonoManagerTest, DestroyingAManagerThatNeverLoadedLeavesTheOpenAssembliesAlone)
{
    Object::Delete(NewMonoManager());
    EXPECT_TRUE(IsScriptingManagerActive());
    EXPECT_NE(GetCoreModuleClassProxy(kObjectProxy).klass, nullptr);
}

TEST_F(MonoManagerTest, ReadsSortRuntimeClassHashesByTypeRecordAndLookupsFindEveryEntry)
{
    StoredMonoManager stored;
    stored.scriptHashes = {{HashOf(1), HashOf(10)}, {HashOf(2), HashOf(20)}};
    stored.classHashes = {{GameObject::GetTypeInfo().persistentTypeID, HashOf(30)},
                          {Transform::GetTypeInfo().persistentTypeID, HashOf(40)},
                          {MonoManager::GetTypeInfo().persistentTypeID, HashOf(50)},
                          {-1, HashOf(60)}};
    stored.scripts = {{-4}, {-8}};

    for (int order = 0; order < 2; ++order)
    {
        // Whatever the order on disk, the read sorts by type record.
        if (order == 1)
            std::reverse(stored.classHashes.begin(), stored.classHashes.end());
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "MonoManager", tree);
        MonoManager* manager = NewMonoManager();
        ASSERT_TRUE(ReadObject(bytes, *manager));
        EXPECT_TRUE(manager->GetRuntimeClassHash(GameObject::GetTypeInfo()) == HashOf(30));
        EXPECT_TRUE(manager->GetRuntimeClassHash(Transform::GetTypeInfo()) == HashOf(40));
        EXPECT_TRUE(manager->GetRuntimeClassHash(MonoManager::GetTypeInfo()) == HashOf(50));
        EXPECT_TRUE(manager->GetRuntimeClassHash(Behaviour::GetTypeInfo()) == Hash128());
        EXPECT_TRUE(manager->GetScriptHash(HashOf(2)) == HashOf(20));
        EXPECT_TRUE(manager->GetScriptHash(HashOf(3)) == Hash128());
        ASSERT_EQ(manager->GetScripts().size(), 2u);
        EXPECT_EQ(manager->GetScripts()[1].instanceID, -8);

        ASSERT_TRUE(SafeReadObject(bytes, tree, *manager)) << "the type-checked read sorts as well";
        EXPECT_TRUE(manager->GetRuntimeClassHash(Transform::GetTypeInfo()) == HashOf(40));
        Object::Delete(manager);
    }
}

TEST_F(MonoManagerTest, TypeTreeNamesTheThreeContainers)
{
    MonoManager* manager = NewMonoManager();
    TypeTree tree;
    BuildObjectTree(*manager, tree);
    std::vector<std::string> described = DescribeTree(tree);
    std::vector<std::string> containers;
    for (const std::string& line : described)
    {
        if (line.rfind(" m_", 0) == 0 || line.find("first:") != std::string::npos || line.find("data:") != std::string::npos)
            containers.push_back(line);
    }
    EXPECT_EQ(containers, (std::vector<std::string>{" m_ScriptHashes:map", "   data:pair", "    first:Hash128",
                                                    " m_RuntimeClassHashes:map", "   data:pair", "    first:Type*",
                                                    " m_Scripts:set", "   data:PPtr<MonoScript>"}));
    EXPECT_EQ(tree.Node(0).m_Version, MonoManager::kVersion);
    Object::Delete(manager);
}
}
