#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/persistence/tests/StoredObjects.h"

// A damaged or hostile scene can list one component a great many times under
// its game object: each repeat is dropped without going over the list again,
// and what stays keeps its order.
TEST(HostileHierarchyLoading, AComponentListedAGreatManyTimesIsKeptOnceInOrder)
{
    constexpr int kRepeats = 100000;
    const std::string path = TempPath("repeated-components");
    GameObject& holder = MakeGameObject("holder");
    SilentComponent& repeated = *NewObject<SilentComponent>();
    LinkingComponent& later = *NewObject<LinkingComponent>();
    holder.AppendComponent(repeated);
    for (int i = 0; i < kRepeats; ++i)
        holder.AppendComponentPairUnattached(repeated);
    holder.AppendComponent(later);
    for (int i = 0; i < kRepeats; ++i)
        holder.AppendComponentPairUnattached(repeated);
    WriteAndDestroy({ { &holder, path, 1, false }, { holder.GetTransform(), path, 2, false }, { &repeated, path, 3, false },
                      { &later, path, 4, false } });
    // Its own list back to the three it holds, without a removal per entry.
    holder.ResizeComponentsForClone(3);
    holder.SetComponentPairForClone(2, later);
    DestroyObjectWithChecks(&holder, 0);

    LogCapture log;
    ASSERT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
    auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetComponentCount(), 3);
    EXPECT_EQ(loaded->ComponentAt(0)->GetInstanceID(), IDFor(path, 2));
    EXPECT_EQ(loaded->ComponentAt(1)->GetInstanceID(), IDFor(path, 3));
    EXPECT_EQ(loaded->ComponentAt(2)->GetInstanceID(), IDFor(path, 4));
    EXPECT_EQ(log.Count("lists it twice"), 1) << "one error however many are dropped";
    DestroyObjectWithChecks(loaded, 0);
}

// Waking a loaded component asks whether its game object lists it, and
// settling a list asks the game object each entry names: one game object
// with thousands of components, or thousands of entries naming another game
// object, must not go over a whole list for each of them.
TEST(HostileHierarchyLoading, ManyComponentsLoadWithoutGoingOverTheirListForEach)
{
    constexpr int kComponents = 4000;
    struct Case
    {
        const char* name;
        // The listed components name the other game object, which does not
        // list them but as many components of its own.
        bool nameTheOther;
    };
    const Case cases[] = { { "components of one game object", false }, { "components naming another game object", true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("many-components");
        GameObject& holder = MakeGameObject("holder");
        GameObject& other = MakeGameObject("other");
        std::vector<Placement> placements{ { &holder, path, 1, false }, { holder.GetTransform(), path, 2, false },
                                           { &other, path, 3, false }, { other.GetTransform(), path, 4, false } };
        for (int i = 0; i < kComponents; ++i)
        {
            SilentComponent& component = *NewObject<SilentComponent>();
            holder.AppendComponentPairUnattached(component);
            if (c.nameTheOther)
                component.SetGameObjectInternal(&other);
            placements.push_back({ &component, path, 10 + i, false });
            if (c.nameTheOther)
            {
                SilentComponent& own = *NewObject<SilentComponent>();
                other.AppendComponentPairUnattached(own);
                placements.push_back({ &own, path, 10 + kComponents + i, false });
            }
        }
        WriteAndDestroy(placements);
        for (int i = 1; i < holder.GetComponentCount(); ++i)
            holder.ComponentAt(i)->SetGameObjectInternal(&holder);
        DestroyObjectWithChecks(&holder, 0);
        DestroyObjectWithChecks(&other, 0);

        const uint64_t stepsBefore = GameObject::GetComponentLookupSteps();
        ASSERT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
        const uint64_t steps = GameObject::GetComponentLookupSteps() - stepsBefore;
        auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
        auto* loadedOther = dynamic_instanceID_cast<GameObject>(IDFor(path, 3));
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(loadedOther, nullptr);
        // The other one does not list them: the one listing them takes them.
        ASSERT_EQ(loaded->GetComponentCount(), kComponents + 1);
        EXPECT_EQ(loadedOther->GetComponentCount(), c.nameTheOther ? kComponents + 1 : 1);
        for (int i = 1; i <= kComponents; i += kComponents / 8)
            EXPECT_EQ(loaded->ComponentAt(i)->GetGameObjectPtr(), loaded);
        // A few steps per component, where going over the list costs thousands.
        const uint64_t componentsLoaded = c.nameTheOther ? 2 * kComponents : kComponents;
        EXPECT_LT(steps, 10 * componentsLoaded);
        DestroyObjectWithChecks(loaded, 0);
        DestroyObjectWithChecks(loadedOther, 0);
    }
}

// A damaged file can list a second Transform under a game object, naming that
// game object, as the parent of its first: every walk up from the game object
// came back to it for good. It keeps the first Transform; the later one leaves
// its list and names no game object.
TEST(HostileHierarchyLoading, ASecondTransformOfAGameObjectIsDropped)
{
    const std::string path = TempPath("second-transform");
    GameObject& holder = MakeGameObject("holder");
    Transform& first = *holder.GetTransform();
    Transform& second = *NewObject<Transform>();
    first.SetParent(&second);
    holder.AppendComponentPairUnattached(second);
    second.SetGameObjectInternal(&holder);
    WriteAndDestroy({ { &holder, path, 1, false }, { &first, path, 2, false }, { &second, path, 3, false } });
    second.SetGameObjectInternal(nullptr);
    holder.ResizeComponentsForClone(1);
    first.SetParent(nullptr);
    DestroyObjectWithChecks(&holder, 0);
    Object::DestroyAndUnregister(&second);

    LogCapture log;
    ASSERT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
    auto* loaded = dynamic_instanceID_cast<GameObject>(IDFor(path, 1));
    auto* loadedSecond = dynamic_instanceID_cast<Transform>(IDFor(path, 3));
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loadedSecond, nullptr);
    EXPECT_FALSE(loaded->IsActiveInHierarchy());
    EXPECT_EQ(loaded->FindComponentInParents(SilentComponent::GetTypeInfo()), nullptr);
    ASSERT_EQ(loaded->GetComponentCount(), 1);
    EXPECT_EQ(loaded->ComponentAt(0)->GetInstanceID(), IDFor(path, 2));
    EXPECT_EQ(loadedSecond->GetGameObjectPtr(), nullptr);
    EXPECT_EQ(log.Count("more than one Transform"), 1);
    DestroyObjectWithChecks(loaded, 0);
    Object::DestroyAndUnregister(loadedSecond);
}
