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
