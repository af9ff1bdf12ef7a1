#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"

// What scripts may destroy at this moment: nothing marked as not destroyable,
// and no game object that would take a marked object with it.

namespace
{
    constexpr uint32_t kOwnerFreed = 125; // hidden, not saved, and not destroyable

    struct Hierarchy
    {
        Hierarchy() : root(MakeGameObject("Root")), child(MakeGameObject("Child", &root)), component(*NewObject<SilentComponent>())
        {
            child.AppendComponent(component);
        }
        ~Hierarchy() { DestroyGameObjectTree(root); }

        GameObject& root;
        GameObject& child;
        SilentComponent& component;
    };
}

TEST(DestroyCheckTest, AMarkedObjectAndEveryGameObjectAboveItAreRefusedByName)
{
    enum Which { kNone, kRoot, kChild, kComponent };
    struct Case
    {
        const char* name;
        Which marked;
        // Refused: the root, the child, the component.
        bool refused[3];
    };
    const Case cases[] = {
        { "nothing marked", kNone, { false, false, false } },
        { "the component", kComponent, { true, true, true } },
        { "the child, which marks its components", kChild, { true, true, true } },
        { "the root", kRoot, { true, false, false } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Hierarchy h;
        Object* const objects[] = { &h.root, &h.child, &h.component };
        const char* const names[] = { "Root", "Child", "Child" };
        if (c.marked != kNone)
            objects[c.marked - 1]->SetHideFlags(kHideFlagNotDestroyableNow);
        for (int i = 0; i < 3; ++i)
        {
            LogCapture log;
            EXPECT_EQ(CheckCanDestroyObject(objects[i]), !c.refused[i]) << names[i] << " " << i;
            const std::string refusal = std::string("Destroying object \"") + names[i] + "\" is not allowed at this time.";
            EXPECT_EQ(log.Count(refusal), c.refused[i] ? 1 : 0) << i;
            EXPECT_EQ(log.entries().size(), c.refused[i] ? 1u : 0u) << i;
        }
    }
    EXPECT_TRUE(CheckCanDestroyObject(nullptr));
}

TEST(DestroyCheckTest, AScopeTakesOffOnlyTheMarkItPutOn)
{
    for (const uint32_t before : { 0u, kOwnerFreed })
    {
        Hierarchy h;
        h.component.SetHideFlags(before);
        {
            NotDestroyableScope scope(h.component);
            EXPECT_FALSE(CheckCanDestroyObject(&h.child)) << before;
        }
        EXPECT_EQ(h.component.GetHideFlags(), before);
        EXPECT_EQ(CheckCanDestroyObject(&h.child), before == 0) << before;
    }
}

// A scope on a game object marks its components too, and ends taking off
// only what it put on: a component held by its own scope, or marked by its
// owner, keeps its flags; one attached during the scope is destroyable after.
TEST(DestroyCheckTest, AGameObjectsScopeLeavesItsComponentsOwnMarks)
{
    enum Held { kFree, kOwnScope, kOwnerMarked };
    const struct
    {
        const char* name;
        Held held;
        uint32_t flagsAfter;
    } cases[] = {
        { "a free component", kFree, 0 },
        { "a component in its own scope", kOwnScope, kHideFlagNotDestroyableNow },
        { "a component its owner frees", kOwnerMarked, kOwnerFreed },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Hierarchy h;
        if (c.held == kOwnerMarked)
            h.component.SetHideFlags(kOwnerFreed);
        std::optional<NotDestroyableScope> own;
        if (c.held == kOwnScope)
            own.emplace(h.component);
        SilentComponent* attached = nullptr;
        {
            NotDestroyableScope scope(h.child);
            EXPECT_FALSE(CheckCanDestroyObject(&h.component));
            attached = NewObject<SilentComponent>();
            h.child.AppendComponent(*attached);
            EXPECT_FALSE(CheckCanDestroyObject(attached));
        }
        EXPECT_EQ(h.component.GetHideFlags(), c.flagsAfter);
        EXPECT_EQ(h.child.GetHideFlags(), 0u);
        EXPECT_EQ(attached->GetHideFlags(), 0u);
        EXPECT_EQ(CheckCanDestroyObject(&h.component), c.held == kFree);
        own.reset();
        EXPECT_EQ(CheckCanDestroyObject(&h.component), c.held != kOwnerMarked);
    }
}
