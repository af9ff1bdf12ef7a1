#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <string>
#include <vector>

#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/TransformPaths.h"

namespace
{
    // top ─┬ a ── leaf
    //      ├ b ─┬ leaf
    //      │    └ twin
    //      └ b ── twin   (a second "b", inactive)
    class TransformPathTest : public ::testing::Test
    {
    protected:
        TransformPathTest()
        {
            for (GameObject* gameObject : { &top, &a, &aLeaf, &b, &bLeaf, &bTwin, &secondB, &secondTwin })
                gameObject->SetActive(true);
            secondB.SetActive(false);
        }
        ~TransformPathTest() override { DestroyGameObjectTree(top); }

        static Transform* T(GameObject& gameObject) { return gameObject.GetTransform(); }

        GameObject& top = MakeGameObject("top");
        GameObject& a = MakeGameObject("a", &top);
        GameObject& aLeaf = MakeGameObject("leaf", &a);
        GameObject& b = MakeGameObject("b", &top);
        GameObject& bLeaf = MakeGameObject("leaf", &b);
        GameObject& bTwin = MakeGameObject("twin", &b);
        GameObject& secondB = MakeGameObject("b", &top);
        GameObject& secondTwin = MakeGameObject("twin", &secondB);
    };

    std::string Repeat(const char* part, int times)
    {
        std::string path;
        for (int i = 0; i < times; ++i)
            path += part;
        return path;
    }
}

TEST_F(TransformPathTest, RelativePathsFollowNamesParentsAndRoots)
{
    struct Case
    {
        GameObject* from;
        const char* path;
        bool activeOnly;
        GameObject* expected;
    } cases[] = {
        { &top, "", false, &top },
        { &top, "a/leaf", false, &aLeaf },
        { &top, "b/leaf", false, &bLeaf },
        { &top, "b/twin", false, &bTwin },        // the first "b" that has a twin
        { &top, "b/missing", false, nullptr },
        { &top, "leaf", false, nullptr },         // children only, not deeper
        { &aLeaf, "..", false, &a },
        { &aLeaf, "../../b/leaf", false, &bLeaf },
        { &top, "..", false, nullptr },
        { &bTwin, "/top/a", false, &a },
        { &top, "a/", false, &a },
        { &top, "A", false, nullptr },            // byte for byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindRelativeTransformWithPath(*T(*c.from), c.path, c.activeOnly), c.expected != nullptr ? T(*c.expected) : nullptr)
            << c.path;

    // The second "b" is inactive: a path through it is found only when asked for all.
    b.GetTransform()->SetSiblingIndex(2);
    EXPECT_EQ(FindRelativeTransformWithPath(*T(top), "b/twin", false), T(secondTwin));
    EXPECT_EQ(FindRelativeTransformWithPath(*T(top), "b/twin", true), T(bTwin));
}

// A stored tree (an asset's, persistent) is in no scene: a path from the roots
// does not reach it, one relative to it still does.
TEST_F(TransformPathTest, PathsFromTheRootsSkipStoredTrees)
{
    GameObject& stored = MakeGameObject("stored");
    GameObject& storedChild = MakeGameObject("a", &stored);
    for (GameObject* gameObject : { &stored, &storedChild })
    {
        Object::SetIsPersistent(*gameObject, true);
        Object::SetIsPersistent(*gameObject->GetTransform(), true);
    }
    const struct
    {
        GameObject* from;
        const char* path;
        GameObject* expected;
    } cases[] = {
        { &top, "/stored", nullptr },
        { &top, "/stored/a", nullptr },
        { &stored, "/top/a", &a },
        { &stored, "a", &storedChild },
        { &storedChild, "..", &stored },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindRelativeTransformWithPath(*T(*c.from), c.path, false), c.expected != nullptr ? T(*c.expected) : nullptr) << c.path;
    for (GameObject* gameObject : { &stored, &storedChild })
    {
        Object::SetIsPersistent(*gameObject, false);
        Object::SetIsPersistent(*gameObject->GetTransform(), false);
    }
    DestroyGameObjectTree(stored);
}

TEST_F(TransformPathTest, PathsAndNamesAlongTheTree)
{
    EXPECT_EQ(std::string(CalculateTransformPath(*T(bTwin), T(top)).c_str()), "b/twin");
    EXPECT_EQ(std::string(CalculateTransformPath(*T(bTwin), nullptr).c_str()), "top/b/twin");
    EXPECT_EQ(std::string(CalculateTransformPath(*T(bTwin), T(a)).c_str()), "top/b/twin"); // not above it
    EXPECT_EQ(std::string(CalculateTransformPath(*T(top), T(top)).c_str()), "");

    EXPECT_EQ(FindTransformByNameDepthFirst(*T(top), "leaf"), T(aLeaf));
    EXPECT_EQ(FindTransformByNameDepthFirst(*T(top), "twin"), T(bTwin));
    EXPECT_EQ(FindTransformByNameDepthFirst(*T(b), "b"), T(b));
    EXPECT_EQ(FindTransformByNameDepthFirst(*T(a), "twin"), nullptr);
}

TEST(TransformPathSearch, ADeepHierarchyIsSearchedWithoutDeepRecursion)
{
    constexpr int kDepth = 5000;
    std::vector<GameObject*> chain{ &MakeGameObject("0") };
    for (int i = 1; i < kDepth; ++i)
        chain.push_back(&MakeGameObject(i == kDepth - 1 ? "bottom" : "link", chain.back()));

    // On a thread with a small stack: one nested call per level would overflow it.
    struct Search
    {
        Transform* root;
        const char* name;
        Transform* found;
    };
    Search searches[] = {
        { chain.front()->GetTransform(), "bottom", nullptr },
        { chain.front()->GetTransform(), "absent", nullptr },
    };
    for (Search& search : searches)
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 256 * 1024);
        pthread_t searcher;
        ASSERT_EQ(pthread_create(&searcher, &attributes, [](void* state) -> void* {
            Search& s = *static_cast<Search*>(state);
            s.found = FindTransformByNameDepthFirst(*s.root, s.name);
            return nullptr;
        }, &search), 0);
        pthread_join(searcher, nullptr);
        pthread_attr_destroy(&attributes);
    }
    EXPECT_EQ(searches[0].found, chain.back()->GetTransform());
    EXPECT_EQ(searches[1].found, nullptr);
    DestroyGameObjectTree(*chain.front());
}

// Four roots "hub", each with four children "x" with four children "y": paths
// that climb back over same-named siblings reach the same places again and
// again, which a search trying each route anew takes 4^30 steps to give up on.
TEST(TransformPathSearch, PathsBackOverSameNamedSiblingsEndQuickly)
{
    std::vector<GameObject*> hubs;
    for (int h = 0; h < 4; ++h)
    {
        hubs.push_back(&MakeGameObject("hub"));
        for (int x = 0; x < 4; ++x)
        {
            GameObject& child = MakeGameObject("x", hubs.back());
            for (int y = 0; y < 4; ++y)
                MakeGameObject("y", &child);
        }
    }
    Transform* hub = hubs.front()->GetTransform();
    Transform* firstY = hub->GetChildren().front()->GetChildren().front();
    Transform* firstYFromTheRoots = FindRelativeTransformWithPath(*hub, "/hub/x/y", false);
    ASSERT_NE(firstYFromTheRoots, nullptr);
    const struct
    {
        std::string path;
        Transform* expected;
    } cases[] = {
        { Repeat("x/../", 30) + "missing", nullptr },
        { Repeat("x/y/../../", 15) + "missing", nullptr },
        { Repeat("x//hub/", 15) + "missing", nullptr },
        { Repeat("x/../", 30) + "x/y", firstY },
        { Repeat("x//hub/", 15) + "x/y", firstYFromTheRoots },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindRelativeTransformWithPath(*hub, core::string_ref(c.path.c_str()), false), c.expected) << c.path;
    for (GameObject* gameObject : hubs)
        DestroyGameObjectTree(*gameObject);
}

// A root "hub" with 2,000 children all named "x": each route back to the hub or
// the roots was tried and remembered once per sibling and level (and the roots
// fetched anew each time), which took many seconds and hundreds of megabytes.
TEST(TransformPathSearch, LongPathsBackOverManySameNamedSiblingsStayCheap)
{
    GameObject& hub = MakeGameObject("hub");
    for (int x = 0; x < 2000; ++x)
        MakeGameObject("x", &hub);
    Transform* onlyY = MakeGameObject("y", hub.GetTransform()->GetChildren().back()->GetGameObjectPtr()).GetTransform();
    const struct
    {
        std::string path;
        Transform* expected;
    } cases[] = {
        { Repeat("x/../", 600) + "missing", nullptr },
        { Repeat("x//hub/", 10) + "missing", nullptr },
        { Repeat("x/../", 600) + "x/y", onlyY },  // only the last "x" has a "y"
    };
    const auto begin = std::chrono::steady_clock::now();
    for (const auto& c : cases)
        EXPECT_EQ(FindRelativeTransformWithPath(*hub.GetTransform(), core::string_ref(c.path.c_str()), false), c.expected) << c.path.substr(0, 20);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    DestroyGameObjectTree(hub);
}
