/*
 * Builds a small world of game objects, loose scripts, plain components and a stored manager, runs
 * the full clean-up on it and compares the order of events with one expected string. Hooks, global
 * callbacks and the tracing components append to the shared TestTrace, so their relative order is
 * what gets tested. Checks made during and after the clean-up write to the same trace, so a failed
 * one shows up as a text mismatch.
 */
#include <gtest/gtest.h>

#include "core/utilities/GlobalCallbacks.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/CleanupAllObjects.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/TagManager.h"
#include "objects/managers/tests/ChildProcessTrace.h"

// The clean-up destroys every object of the process, so it runs in a child.

namespace
{
    // Kept at namespace scope because the capture-free callback below reads them. They are IDs,
    // not pointers, since the objects may already be destroyed when it runs.
    int32_t s_LooseID;
    int32_t s_SparedID;
    int32_t s_ManagerID;

    // Every entry gets the separator, the last one too: "begin" and "end" give "begin; end; ", so
    // an expected string must end with "; ".
    std::string JoinedTrace()
    {
        std::string joined;
        for (const std::string& line : TestTrace())
            joined += line + "; ";
        return joined;
    }

    void Note(const char* text) { TestTrace().push_back(text); }

    // Makes a script attached to no GameObject, so destroying the root objects does not take it
    // along and it is still there to be notified.
    TracingBehaviour& Script(const char* name, int32_t order)
    {
        TracingBehaviour* script = NewObject<TracingBehaviour>();
        script->name = name;
        script->executionOrder = order;
        return *script;
    }

    void BuildWorldAndCleanUp()
    {
        GameObject& a = MakeGameObject("A");
        GameObject& b = MakeGameObject("B", &a);
        GameObject& hidden = MakeGameObject("H");
        for (GameObject* gameObject : { &a, &b, &hidden })
        {
            AddTracing<TracingBehaviour>(*gameObject, gameObject->GetName());
            gameObject->Activate();
        }
        hidden.SetHideFlags(4);
        // Orders 5, -1, 5 are expected to be notified as s2, s3, s1: lowest order first, and of
        // the two equal ones the later created first.
        Script("s1", 5);
        Script("s2", -1);
        Script("s3", 5);
        s_LooseID = NewObject<SilentComponent>()->GetInstanceID();
        SilentComponent* spared = NewObject<SilentComponent>();
        spared->SetHideFlags(4);
        s_SparedID = spared->GetInstanceID();
        TagManager* manager = NewObject<TagManager>();
        SetManagerInContext(ManagerContext::kTagManager, manager);
        // Gives the manager a stored identity, so that the lookup after the clean-up has a mapping
        // to find gone.
        GetPersistentManager().MakeObjectPersistent(*manager, "globalgamemanagers", 3);
        s_ManagerID = manager->GetInstanceID();
        // Drops what the set-up recorded, such as entries from activation.
        TestTrace().clear();

        CleanupAllObjectsHooks& hooks = GetCleanupAllObjectsHooks();
        hooks.scriptComponentType = &TracingBehaviour::GetTypeInfo();
        hooks.scriptExecutionOrder = [](Object& script) { return static_cast<TracingBehaviour&>(script).executionOrder; };
        hooks.notifyScriptDisabled = [](Object& script) {
            TestTrace().push_back("notify " + static_cast<TracingBehaviour&>(script).name);
        };
        hooks.cleanupTextRendering = [] { Note("text"); };
        hooks.releaseRenderingState = [] { Note("rendering"); };
        hooks.resetMaterialProperties = [] { Note("materials"); };
        GlobalCallbacks& callbacks = GetGlobalCallbacks();
        callbacks.beginCleanupAllObjects.Register([] { Note("begin"); });
        callbacks.cleanupAllObjectsDeletedNonManagers.Register([] {
            const bool asExpected = Object::IDToPointer(s_LooseID) == nullptr && Object::IDToPointer(s_SparedID) != nullptr &&
                                    Object::IDToPointer(s_ManagerID) != nullptr;
            Note(asExpected ? "non-managers gone but hide flag 4" : "wrong objects left");
        });
        callbacks.endCleanupAllObjects.Register([] { Note("end"); });

        CleanupAllObjects();

        // From here on, notes are added only on failure.
        dynamic_array<Object*> left(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(Object::GetTypeInfo(), left, false);
        if (!left.empty())
            Note("objects left");
        SerializedObjectIdentifier stored;
        if (GetPersistentManager().InstanceIDToSerializedObjectIdentifier(s_ManagerID, stored))
            Note("manager still stored");
        for (int32_t slot = 1; slot < ManagerContext::kSlotCount; ++slot)
        {
            if (ManagerContextTryGet(slot) != nullptr)
                Note("slot left");
        }
    }
}

TEST(CleanupAllObjectsTest, DestroysRootsThenNotifiesScriptsThenDeletesEverythingInPasses)
{
    // The threadsafe style starts the test binary afresh for the child, instead of continuing from
    // a fork of the current state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BuildWorldAndCleanUp();
            ExitComparing(JoinedTrace(), "begin; B deactivate; B leave; A deactivate; A leave; H deactivate; H leave; "
                                         "notify s2; notify s3; notify s1; text; rendering; non-managers gone but hide flag 4; "
                                         "materials; end; ");
        },
        ::testing::ExitedWithCode(0), "");
}
