// The light manager: enabling order, realtime membership, listeners and the
// gathering of lights whose transforms moved.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "lighting/lights/LightManager.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
    // Keeps what it hears as text in the order it came, so a test can compare a whole exchange at
    // once. An entry is the event and the light's type number, as in "added 2" for a point light.
    // Two lights of one type would look the same, so a test that tells lights apart needs lights
    // of different types.
    class RecordingListener : public LightManager::LightListener
    {
    public:
        void OnLightAdded(Light& light) override { events.push_back("added " + Name(light)); }
        void OnLightRemoved(Light& light) override { events.push_back("removed " + Name(light)); }
        void OnLightChanged(Light& light) override { events.push_back("changed " + Name(light)); }

        static std::string Name(Light& light) { return std::to_string(light.GetType()); }
        std::vector<std::string> events;
    };

    // Copies the manager's list into a vector of addresses, front to back. The list is circular
    // and its head is a bare node that belongs to no light, so the walk stops on coming back to
    // the head and never hands it to FromManagerNode. An empty list gives an empty vector.
    std::vector<Light*> ListedLights()
    {
        std::vector<Light*> lights;
        ListHead& head = GetLightManager()->GetLights();
        for (ListNode* node = head.next; node != &head; node = node->next)
            lights.push_back(&Light::FromManagerNode(*node));
        return lights;
    }
}

TEST(LightManager, ListsEnabledLightsInEnablingOrderAndReplaysThemToListeners)
{
    LightManager& manager = *GetLightManager();
    // The manager is shared by the whole process, so these zeros hold only if the tests run before
    // this one destroyed their lights.
    EXPECT_EQ(manager.CountLights(), 0);
    EXPECT_EQ(manager.GetRealtimeLights().size(), 0u);

    Light& spot = MakeLight(kLightSpot);
    Light& point = MakeLight(kLightPoint);
    Light& directional = MakeLight(kLightDirectional);
    EXPECT_EQ(ListedLights(), (std::vector<Light*>{ &spot, &point, &directional }));

    // Re-enabling moves a light to the end.
    spot.SetEnabled(false);
    // The list node sits inside the light, so disabling has to unlink it, not just mark the light
    // as off.
    EXPECT_FALSE(spot.GetManagerNode().IsInList());
    spot.SetEnabled(true);
    EXPECT_EQ(ListedLights(), (std::vector<Light*>{ &point, &directional, &spot }));

    RecordingListener listener;
    manager.AddListener(listener);
    // Adding a listener twice must do nothing the second time: the events below hold one replay of
    // three lights, not two.
    manager.AddListener(listener);
    // Joining replays the lights in list order. The spot was enabled again last, so its 0 comes
    // after the point's 2 and the directional's 1.
    EXPECT_EQ(listener.events, (std::vector<std::string>{ "added 2", "added 1", "added 0" }));

    listener.events.clear();
    point.SetColor(ColorRGBA(1, 0, 0, 1));
    point.SetEnabled(false);
    EXPECT_EQ(listener.events, (std::vector<std::string>{ "changed 2", "removed 2" }));
    listener.events.clear();
    Light& disc = MakeLight(kLightDisc);
    // Counted instead of compared as a whole, so the check holds whatever else the listener hears
    // while MakeLight sets the light up.
    EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), "added 4"), 1);

    listener.events.clear();
    manager.RemoveListener(listener);
    manager.RemoveListener(listener);
    // Leaving replays the lights still registered as removed, in list order. The point light was
    // disabled and told of earlier, so no second "removed 2" appears, and the second
    // RemoveListener call adds nothing.
    EXPECT_EQ(listener.events, (std::vector<std::string>{ "removed 1", "removed 0", "removed 4" }));
    // The listener has left, so this change must not reach it and the count stays at the three
    // removals.
    spot.SetRange(4);
    EXPECT_EQ(listener.events.size(), 3u);

    // The point light is still disabled here, so this also covers destroying a light that has
    // already left the list.
    for (Light* light : { &spot, &point, &directional, &disc })
        DestroyLight(*light);
    EXPECT_EQ(manager.CountLights(), 0);
}

TEST(LightManager, RealtimeSetHoldsRegisteredLightsThatAreNotFullyBaked)
{
    LightManager& manager = *GetLightManager();
    Light& light = MakeLight(kLightPoint);
    Light& disc = MakeLight(kLightDisc);
    EXPECT_TRUE(manager.IsRealtime(light));
    // The disc light is registered and has no baking output set, yet it stays out of the realtime
    // set: being registered is not enough.
    EXPECT_FALSE(manager.IsRealtime(disc));
    // The set holds a single light here, which would not call for 64 buckets by itself, so the
    // room has to be reserved ahead.
    EXPECT_GE(manager.GetRealtimeLights().bucket_count(), 64u);

    LightBakingOutput baked;
    baked.isBaked = true;
    baked.lightmapBakeMode.lightmapBakeType = kLightmapBakeBaked;
    // Setting the output must update membership at once, in both directions. A light leaves when
    // it is baked with the type Baked and comes back with the type Mixed, although isBaked stays
    // true.
    light.SetBakingOutput(baked);
    EXPECT_FALSE(manager.IsRealtime(light));
    baked.lightmapBakeMode.lightmapBakeType = kLightmapBakeMixed;
    light.SetBakingOutput(baked);
    EXPECT_TRUE(manager.IsRealtime(light));

    // An unregistered light never enters the set.
    light.SetEnabled(false);
    EXPECT_FALSE(manager.IsRealtime(light));
    // Changing a disabled light still goes through the change notification, and that path must not
    // put the light back into the set.
    light.SetColor(ColorRGBA(0, 0, 1, 1));
    EXPECT_FALSE(manager.IsRealtime(light));

    DestroyLight(light);
    DestroyLight(disc);
}

// However a registered light goes, the manager keeps no pointer to it: the
// render loops walk the realtime set and read every light in it.
TEST(LightManager, ADestroyedLightLeavesTheListAndTheRealtimeSet)
{
    LightManager& manager = *GetLightManager();
    // One way for a light to go. The lambdas capture nothing, so plain function pointers hold
    // them, and each gets both the light and the game object above it.
    struct Case
    {
        const char* name;
        void (*destroy)(Light& light, GameObject& parent);
    };
    const Case cases[] = {
        { "the light destroyed", [](Light& light, GameObject&) { DestroyObjectWithChecks(&light, 0); } },
        { "its game object destroyed", [](Light& light, GameObject&) { DestroyObjectWithChecks(light.GetGameObjectPtr(), 0); } },
        { "its parent destroyed", [](Light&, GameObject& parent) { DestroyObjectWithChecks(&parent, 0); } },
        { "deleted without being disabled",
          [](Light& light, GameObject&) {
              // The light is taken out of its game object first, so the object keeps no pointer to
              // freed memory when it is destroyed at the end of the loop. Nothing here calls
              // SetEnabled(false), so leaving the manager has to happen as part of the light's own
              // destruction.
              GameObject& gameObject = *light.GetGameObjectPtr();
              gameObject.EraseComponentAt(gameObject.IndexOfComponent(light));
              Object::DestroyAndUnregister(&light);
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // This light is only a way to get a parent game object. It is disabled below so that the
        // point light is the one registered light and the counts and events speak of it alone.
        Light& parentLight = MakeLight(kLightDirectional);
        GameObject& parent = *parentLight.GetGameObjectPtr();
        const int32_t parentID = parent.GetInstanceID();
        parentLight.SetEnabled(false);
        Light& light = MakeLight(kLightPoint);
        light.GetGameObjectPtr()->GetTransform()->SetParent(parent.GetTransform());
        GameObject* gameObject = light.GetGameObjectPtr();
        // The IDs are read while the objects still exist. Afterwards a pointer may dangle, and
        // looking up its ID is how the loop learns whether the object is still there.
        const int32_t gameObjectID = gameObject->GetInstanceID();
        ASSERT_TRUE(manager.IsRealtime(light));
        // Without a light in the set beforehand, the zero checked after the destruction would
        // prove nothing.
        ASSERT_EQ(manager.GetRealtimeLights().size(), 1u);
        // However it goes, a listener keeps no light that is freed.
        RecordingListener listener;
        manager.AddListener(listener);

        c.destroy(light, parent);
        EXPECT_EQ(manager.CountLights(), 0);
        EXPECT_EQ(manager.GetRealtimeLights().size(), 0u);
        // Each way of going must tell the removal exactly once, even where disabling and
        // destruction could both announce it.
        EXPECT_EQ(listener.events, (std::vector<std::string>{ "added 2", "removed 2" }));
        // The listener is a local of this loop pass, so it has to leave before it goes out of
        // scope, or the manager would call into a dead object.
        manager.RemoveListener(listener);
        // Only the address is compared, the object is not read, so this works for a freed one too.
        // The game object survives the first and last cases and is destroyed here; in the other
        // two it is already gone.
        if (Object::IDToPointer(gameObjectID) == gameObject)
        {
            DestroyObjectWithChecks(gameObject, 0);
        }
        if (Object::IDToPointer(parentID) == &parent)
        {
            // Reached unless the parent itself was destroyed, in which case parentLight went with
            // it and must not be touched.
            DestroyLight(parentLight);
        }
    }
}

// A batch deletion cleans a light up at once and frees it later on its own
// thread: a listener joining in between must not be told of it.
TEST(LightManager, ALightCleanedUpForABatchDeletionIsToldToNoLaterListener)
{
    LightManager& manager = *GetLightManager();
    Light& light = MakeLight(kLightPoint);
    GameObject& gameObject = *light.GetGameObjectPtr();
    gameObject.EraseComponentAt(gameObject.IndexOfComponent(light));
    // This is the first half of the deletion: the light is cleaned up but its memory is still
    // there. Both counts must already be zero now, since the second half comes too late for a
    // listener that joins in between.
    Object::UnregisterAndCleanup(light);
    EXPECT_EQ(manager.CountLights(), 0);
    EXPECT_EQ(manager.GetRealtimeLights().size(), 0u);
    RecordingListener listener;
    manager.AddListener(listener);
    // The second half frees the light, so the reference is dead from here on. The listener is
    // still joined, which shows that freeing announces no removal either.
    Object::DeleteUnregistered(&light);
    manager.RemoveListener(listener);
    EXPECT_TRUE(listener.events.empty());
    DestroyObjectWithChecks(&gameObject, 0);
}

TEST(LightManager, GathersTheLightsWhoseTransformsMoved)
{
    LightManager& manager = *GetLightManager();
    Light& still = MakeLight(kLightPoint, Vector3f(1, 0, 0));
    Light& moved = MakeLight(kLightSpot, Vector3f(2, 0, 0));
    Light& disabled = MakeLight(kLightPoint, Vector3f(3, 0, 0));
    // Gathers the changes left from creating the lights, so that only the moves made below are
    // pending afterwards.
    manager.ProcessLightTransformChanges();
    EXPECT_TRUE(manager.IsLightTransformUpToDate(moved));
    EXPECT_EQ(moved.GetSharedData().renderData.position.x, 2.0f);

    // Setting a position only leaves a pending change on the transform. The light's record keeps
    // its old values until the change is gathered.
    moved.GetGameObjectPtr()->GetTransform()->SetPosition(Vector3f(5, 6, 7));
    disabled.GetGameObjectPtr()->GetTransform()->SetPosition(Vector3f(8, 8, 8));
    disabled.SetEnabled(false); // drops its pending change
    EXPECT_FALSE(manager.IsLightTransformUpToDate(moved));
    EXPECT_TRUE(manager.IsLightTransformUpToDate(still));
    // An unregistered light does not count as up to date, although its pending change has been
    // dropped.
    EXPECT_FALSE(manager.IsLightTransformUpToDate(disabled));

    // The addresses show whether gathering swaps the record of a light that it should leave alone.
    // The x of the disabled light is copied as a number, since it must stay as it was and not
    // become 8.
    const SharedLightData* stillRecord = &still.GetSharedData();
    const SharedLightData* disabledRecord = &disabled.GetSharedData();
    const float disabledX = disabled.GetSharedData().localToWorldNoScale.GetPosition().x;
    // Asking for one light must gather its move just as ProcessLightTransformChanges would. From
    // (5, 6, 7) the world matrix gets z 7 and the render position y 6. The light is not rotated,
    // so the inverse matrix just negates the position and gets x -5.
    moved.EnsureTransformUpToDate();
    EXPECT_TRUE(manager.IsLightTransformUpToDate(moved));
    EXPECT_EQ(moved.GetSharedData().localToWorldNoScale.GetPosition().z, 7.0f);
    EXPECT_EQ(moved.GetSharedData().worldToLocalNoScale.GetPosition().x, -5.0f);
    EXPECT_EQ(moved.GetSharedData().renderData.position.y, 6.0f);
    EXPECT_EQ(&still.GetSharedData(), stillRecord);
    EXPECT_EQ(&disabled.GetSharedData(), disabledRecord);
    EXPECT_EQ(disabled.GetSharedData().localToWorldNoScale.GetPosition().x, disabledX);

    for (Light* light : { &still, &moved, &disabled })
        DestroyLight(*light);
}

namespace
{
    // A manager made when other systems hold every change bit has none of its
    // own: it must leave the last holder's pending changes alone.
    int MoveALightWithEveryChangeBitTaken()
    {
        TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
        int32_t last = -1;
        // Takes bits until none is left and a negative number comes back. The last one handed out
        // must be the highest, kMaxSystems - 1, or the setup is not the one this test needs.
        for (int32_t system; (system = dispatch.RegisterSystem("filler", kTransformChangePosition)) >= 0;)
            last = system;
        if (last != TransformChangeDispatch::kMaxSystems - 1)
            return 1;
        // The old manager gives its bit back when it is torn down. One more filler takes that bit
        // at once, so the manager made next finds none.
        CleanupLightManager();
        if (dispatch.RegisterSystem("filler", kTransformChangePosition) < 0)
            return 2;
        InitializeLightManager();
        LightManager& manager = *GetLightManager();

        Light& light = MakeLight(kLightPoint, Vector3f(1, 0, 0));
        const TransformAccess access = light.GetGameObjectPtr()->GetTransform()->GetTransformAccess();
        // Gives the last holder an interest in this light's transform, so that the move below
        // leaves a pending change under its bit.
        SetTransformSystemInterest(*access.hierarchy, access.index, last, true);
        light.GetGameObjectPtr()->GetTransform()->SetPosition(Vector3f(2, 0, 0));
        int result = 0;
        // With no bit the manager cannot see moves, so it has to call the light up to date. From
        // here on a failure is kept in result instead of returned, so the light is still
        // destroyed, and the first failure is the one reported.
        if (!manager.IsLightTransformUpToDate(light))
            result = 3;
        // Both ways of gathering run before the last holder looks. If either one gathered under a
        // bit that is not the manager's, the holder's change would be used up and it would find 0
        // transforms instead of 1.
        manager.ProcessLightTransformChanges();
        light.EnsureTransformUpToDate();
        dynamic_array<TransformAccess> changed(MemLabelId::TempAlloc);
        dispatch.GetChangedTransforms(last, changed);
        if (result == 0 && changed.size() != 1)
            result = 4;
        DestroyLight(light);
        return result;
    }
}

// The change systems are handed out on first use, so a process whose other
// systems took all 64 bits first must start fresh.
TEST(LightManager, WorksWithoutATransformChangeBitOfItsOwn)
{
    // The style is a flag for the whole process, so it is saved and put back for the tests that
    // follow. The "threadsafe" style runs the test binary anew for the child instead of going on
    // from a fork, and that gives the child unused change bits.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function runs in the child alone, so the taken bits and the rebuilt manager do not touch
    // this process. With _exit the child ends without running exit handlers or static destructors.
    EXPECT_EXIT(_exit(MoveALightWithEveryChangeBitTaken()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(LightManager, EveryRegisteredLightOfAGameObjectFollowsItsTransform)
{
    LightManager& manager = *GetLightManager();
    // The game object starts inactive so that both lights are attached before either registers;
    // Activate then registers the two together.
    Light& first = MakeLight(kLightPoint, Vector3f(1, 0, 0), false);
    GameObject& gameObject = *first.GetGameObjectPtr();
    // Created by hand, because MakeLight would give the second light a game object of its own.
    Light& second = *static_cast<Light*>(
        Object::CreateOfType(Light::GetTypeInfo(), &Light::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    second.Reset();
    gameObject.AppendComponent(second);
    gameObject.Activate();
    ASSERT_TRUE(first.GetManagerNode().IsInList());
    ASSERT_TRUE(second.GetManagerNode().IsInList());

    struct Step
    {
        const char* name;
        Light* disable;
        Vector3f position;
    };
    // The two lights share one transform. The second step takes the first light out and moves the
    // object again: if disabling it also ended the interest in the shared transform, the second
    // light would stay at x 2 instead of reaching 5.
    const Step steps[] = {
        { "both registered", nullptr, Vector3f(2, 3, 4) },
        { "the first disabled", &first, Vector3f(5, 6, 7) },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        if (step.disable != nullptr)
            step.disable->SetEnabled(false);
        gameObject.GetTransform()->SetPosition(step.position);
        manager.ProcessLightTransformChanges();
        EXPECT_EQ(second.GetSharedData().localToWorldNoScale.GetPosition().x, step.position.x);
        EXPECT_TRUE(manager.IsLightTransformUpToDate(second));
        // Once disabled, the first light no longer follows the transform, so its record is checked
        // only while it is registered.
        if (step.disable == nullptr)
        {
            EXPECT_EQ(first.GetSharedData().localToWorldNoScale.GetPosition().x, step.position.x);
        }
    }
    DestroyLight(first);
}

namespace
{
    // Records what it hears and may act from one kind of callback, once.
    class ActingListener : public LightManager::LightListener
    {
    public:
        void OnLightAdded(Light& light) override { Hear("added", light); }
        void OnLightRemoved(Light& light) override { Hear("removed", light); }
        void OnLightChanged(Light& light) override { Hear("changed", light); }

        // The event to act on, "added", "removed" or "changed", compared as text. While it is null
        // the listener only records.
        const char* actOn = nullptr;
        std::function<void(Light&)> act;
        std::vector<std::string> events;
        std::string name;

    private:
        void Hear(const char* event, Light& light)
        {
            // Recorded before acting, so events that the action itself causes come later in the
            // list than the one that set it off.
            events.push_back(std::string(event) + " " + RecordingListener::Name(light));
            // The exchange empties act before the call. An action that disables and enables a
            // light comes back into Hear, and would otherwise run again from inside itself.
            if (act && actOn != nullptr && std::string(actOn) == event)
                std::exchange(act, nullptr)(light);
        }
    };
}

TEST(LightManager, ListenersMayChangeListenersAndLightsFromTheirCallbacks)
{
    LightManager& manager = *GetLightManager();
    using Events = std::vector<std::string>;
    struct Case
    {
        const char* name;
        // Sets the listeners' actions, then does what calls them.
        std::function<void(ActingListener& first, ActingListener& second, ActingListener& third, Light& spot, Light& point)> run;
        Events first, second, third;
        // Whether each listener is still joined once run returns. The loop finds out by making it
        // leave and looking for replayed removals.
        bool firstListens, secondListens, thirdListens;
    };
    const Case cases[] = {
        { "a listener adds another while a light is enabled",
          [&](ActingListener& a, ActingListener& b, ActingListener& c, Light& spot, Light&) {
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "added";
              // The third listener joins in the middle of the round for the spot, which is already
              // listed. Its replay covers both lights, and the round must not tell it of the spot
              // a second time.
              a.act = [&](Light&) { manager.AddListener(c); };
              spot.SetEnabled(true);
          },
          { "added 2", "added 0" }, { "added 2", "added 0" }, { "added 2", "added 0" }, true, true, true },
        { "a listener leaves while a light is disabled, before two others",
          [&](ActingListener& a, ActingListener& b, ActingListener& c, Light& spot, Light&) {
              spot.SetEnabled(true);
              for (ActingListener* listener : { &a, &b, &c })
                  manager.AddListener(*listener);
              a.actOn = "removed";
              // The spot is out of the list by now, so the leaving replay adds only "removed 2".
              // The two listeners behind must still get their "removed 0" although the one before
              // them has gone.
              a.act = [&](Light&) { manager.RemoveListener(a); };
              spot.SetEnabled(false);
          },
          { "added 2", "added 0", "removed 0", "removed 2" }, { "added 2", "added 0", "removed 0" },
          { "added 2", "added 0", "removed 0" }, false, true, true },
        { "a listener removes the one after it while a light changes",
          [&](ActingListener& a, ActingListener& b, ActingListener& c, Light&, Light& point) {
              for (ActingListener* listener : { &a, &b, &c })
                  manager.AddListener(*listener);
              a.actOn = "changed";
              // The second listener leaves before its turn, so it hears the removal but not the
              // change, and the third must not be skipped.
              a.act = [&](Light&) { manager.RemoveListener(b); };
              point.SetRange(3);
          },
          { "added 2", "changed 2" }, { "added 2", "removed 2" }, { "added 2", "changed 2" }, true, false, true },
        { "a joining listener disables the light it is told of",
          [&](ActingListener& a, ActingListener&, ActingListener&, Light& spot, Light& point) {
              spot.SetEnabled(true);
              a.actOn = "added";
              // The replay stands on the very light that gets unlinked and must still go on to the
              // spot. The joining listener already counts as joined, so it hears this removal.
              a.act = [&](Light& light) { light.SetEnabled(false); };
              manager.AddListener(a);
              EXPECT_FALSE(point.GetManagerNode().IsInList());
          },
          { "added 2", "removed 2", "added 0" }, {}, {}, true, false, false },
        { "a joining listener disables a light it is still to be told of",
          [&](ActingListener& a, ActingListener&, ActingListener&, Light& spot, Light&) {
              spot.SetEnabled(true);
              a.actOn = "added";
              // The spot leaves before the replay reaches it. The listener was never told of it,
              // so it must hear neither an addition nor a removal.
              a.act = [&](Light&) { spot.SetEnabled(false); };
              manager.AddListener(a);
          },
          { "added 2" }, {}, {}, true, false, false },
        { "a leaving listener enables a light",
          [&](ActingListener& a, ActingListener&, ActingListener&, Light& spot, Light&) {
              manager.AddListener(a);
              a.actOn = "removed";
              // The spot joins the end of the list that the leaving replay walks. The listener is
              // on its way out and must hear nothing of it.
              a.act = [&](Light&) { spot.SetEnabled(true); };
              manager.RemoveListener(a);
          },
          { "added 2", "removed 2" }, {}, {}, false, false, false },
        { "a leaving listener disables the light it is told of",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              spot.SetEnabled(true);
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "removed";
              // The leaving listener has just been told that the point light is removed and must
              // not hear it again, while the second listener gets its own "removed 2".
              a.act = [&](Light& light) { light.SetEnabled(false); };
              manager.RemoveListener(a);
          },
          { "added 2", "added 0", "removed 2", "removed 0" }, { "added 2", "added 0", "removed 2" }, {}, false, true, false },
        { "a listener disables the light it is told was added, before another hears of it",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "added";
              // The second listener has not yet heard of the spot, so it is told neither that it
              // came nor that it went.
              a.act = [&](Light& light) { light.SetEnabled(false); };
              spot.SetEnabled(true);
          },
          { "added 2", "added 0", "removed 0" }, { "added 2" }, {}, true, true, false },
        { "a listener disables the light it is told changed, before another hears of it",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              spot.SetEnabled(true);
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "changed";
              // The second listener hears the removal from inside the round, and then must not get
              // a change for a light it was told is gone.
              a.act = [&](Light& light) { light.SetEnabled(false); };
              spot.SetRange(3);
          },
          { "added 2", "added 0", "changed 0", "removed 0" }, { "added 2", "added 0", "removed 0" }, {}, true, true, false },
        { "a listener disables and enables again the light it is told changed",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              spot.SetEnabled(true);
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "changed";
              // Here the second listener is told of the removal and the new addition, so it knows
              // the light again and the change still reaches it, last.
              a.act = [&](Light& light) {
                  light.SetEnabled(false);
                  light.SetEnabled(true);
              };
              spot.SetRange(3);
          },
          { "added 2", "added 0", "changed 0", "removed 0", "added 0" },
          { "added 2", "added 0", "removed 0", "added 0", "changed 0" }, {}, true, true, false },
        { "a listener enables and disables again a disabled light it is told changed",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "changed";
              // A disabled light still announces its changes, hence "changed 0" first. The second
              // listener then hears it come and go, and the change must not follow the removal.
              a.act = [&](Light& light) {
                  light.SetEnabled(true);
                  light.SetEnabled(false);
              };
              spot.SetRange(3);
          },
          { "added 2", "changed 0", "added 0", "removed 0" }, { "added 2", "added 0", "removed 0" }, {}, true, true, false },
        { "a listener takes another out and back in, then disables the light it is told changed",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              spot.SetEnabled(true);
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "changed";
              // Coming back replays both lights to the second listener, so the disabling reaches
              // it as a last "removed 0". After that the round must not hand it the change.
              a.act = [&](Light& light) {
                  manager.RemoveListener(b);
                  manager.AddListener(b);
                  light.SetEnabled(false);
              };
              spot.SetRange(3);
          },
          { "added 2", "added 0", "changed 0", "removed 0" },
          { "added 2", "added 0", "removed 2", "removed 0", "added 2", "added 0", "removed 0" }, {}, true, true, false },
        { "a listener takes another out, disables the light it is told changed, and lets the other back in",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              spot.SetEnabled(true);
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "changed";
              // The spot is disabled while the second listener is out, so its return replays the
              // point light alone and the change is dropped.
              a.act = [&](Light& light) {
                  manager.RemoveListener(b);
                  light.SetEnabled(false);
                  manager.AddListener(b);
              };
              spot.SetRange(3);
          },
          { "added 2", "added 0", "changed 0", "removed 0" },
          { "added 2", "added 0", "removed 2", "removed 0", "added 2" }, {}, true, true, false },
        { "a leaving listener removes itself again from its callback",
          [&](ActingListener& a, ActingListener& b, ActingListener&, Light& spot, Light&) {
              spot.SetEnabled(true);
              manager.AddListener(a);
              manager.AddListener(b);
              a.actOn = "removed";
              // The nested call must do nothing: each light is told as removed once, not twice.
              a.act = [&](Light&) { manager.RemoveListener(a); };
              manager.RemoveListener(a);
          },
          { "added 2", "added 0", "removed 2", "removed 0" }, { "added 2", "added 0" }, {}, false, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The point light stays enabled and is listed first. A case that enables the spot puts it
        // at the end, which is why the replays read 2 and then 0.
        Light& point = MakeLight(kLightPoint);
        Light& spot = MakeLight(kLightSpot);
        spot.SetEnabled(false);
        ActingListener first, second, third;
        c.run(first, second, third, spot, point);
        EXPECT_EQ(first.events, c.first);
        EXPECT_EQ(second.events, c.second);
        EXPECT_EQ(third.events, c.third);
        ActingListener* listeners[] = { &first, &second, &third };
        const bool listens[] = { c.firstListens, c.secondListens, c.thirdListens };
        for (int i = 0; i < 3; ++i)
        {
            // Leaving replays each light still registered as removed.
            const size_t heard = listeners[i]->events.size();
            manager.RemoveListener(*listeners[i]);
            // Leaving with no light registered is silent for everyone, so silence counts as having
            // left only while some light remains. The call also frees the manager of listeners
            // that are about to go out of scope.
            EXPECT_EQ(listeners[i]->events.size() > heard, listens[i] && manager.CountLights() > 0) << i;
        }
        DestroyLight(spot);
        DestroyLight(point);
    }
}

TEST(LightManager, ALightDestroyedFromACallbackReachesNoListenerAfterward)
{
    LightManager& manager = *GetLightManager();
    struct Case
    {
        const char* event;
        bool enabledBefore;
        std::vector<std::string> first, second;
    };
    const Case cases[] = {
        { "added", false, { "added 2", "added 0", "removed 0" }, { "added 2" } },
        { "changed", true, { "added 2", "added 0", "changed 0", "removed 0" }, { "added 2", "added 0", "removed 0" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        Light& point = MakeLight(kLightPoint);
        Light& spot = MakeLight(kLightSpot);
        // Set before the listeners join, so an enabled spot reaches them through the joining
        // replay and a disabled one is unknown to them.
        spot.SetEnabled(c.enabledBefore);
        ActingListener first, second;
        manager.AddListener(first);
        manager.AddListener(second);
        first.actOn = c.event;
        // Destroys the light while the manager is still in its round. The first listener hears the
        // removal, and the second must not be handed the dead light when its turn comes.
        first.act = [](Light& light) { DestroyObjectWithChecks(light.GetGameObjectPtr(), 0); };
        // The change is announced through the manager, so no method of the light is running when
        // it is destroyed. Enabling does have SetEnabled running at that moment, and it has to
        // cope with the light being gone.
        if (c.enabledBefore)
            manager.NotifyLightChanged(spot);
        else
            spot.SetEnabled(true);
        EXPECT_EQ(first.events, c.first);
        EXPECT_EQ(second.events, c.second);
        manager.RemoveListener(first);
        manager.RemoveListener(second);
        // The spot was destroyed by the callback, so only the point light is left to clean up.
        DestroyLight(point);
    }
}
