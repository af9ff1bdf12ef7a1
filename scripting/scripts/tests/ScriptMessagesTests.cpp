/*
 * Tests how messages are sent by name to the scripts of game objects, and how delayed invokes,
 * destroy calls and the creation of scriptable objects behave. Scripts write each event to a
 * shared trace. Most tests build objects through the fixture, empty that trace, make one call and
 * compare what was written since with an exact expected order. Many install a callback that runs
 * inside a script's event and destroys or changes objects there, so the caller has to cope with
 * its objects vanishing in mid-call. These callbacks capture nothing, so they reach the fixture
 * and the current case through static variables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/profiler/ProfilerRecorder.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/Transform.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/ScriptMessages.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "scripting/scripts/SendMessageQueue.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "sdk/tests/PageReadCount.h"

namespace MessageTests
{
// Being constinit, it is initialised before any dynamic initialiser runs, so both type
// descriptions below can refer to it whatever the order of start-up.
constinit rt::Image gImage{"MessageTests", "MessageTests.dll"};

// A scriptable object whose constructor destroys the native object it was bound to.
class SelfDestroying final : public ZerozaEngine::ScriptableObject {
  RT_CLASS(SelfDestroying, ZerozaEngine::ScriptableObject)

 public:
  void _ctor()
  {
      // The pointer is null for an instance that has no native object bound, and then there is
      // nothing to destroy.
      if (m_CachedPtr != nullptr)
          DestroyObjectWithChecks(static_cast<::Object*>(m_CachedPtr), 0);
  }
};
}

RT_REFLECT(MessageTests::SelfDestroying) {
  b.Describe("MessageTests", "SelfDestroying", MessageTests::gImage, rt::kTypePublic | rt::kTypeSealed);
  // Ties _ctor to the runtime's idea of a constructor, so creating an instance by its reflected
  // type runs the self-destruction.
  b.Ctor(&MessageTests::SelfDestroying::_ctor);
}

namespace MessageTests
{
class AbstractSettings : public ZerozaEngine::ScriptableObject {
  RT_CLASS(AbstractSettings, ZerozaEngine::ScriptableObject)
};
}

RT_REFLECT(MessageTests::AbstractSettings) {
  // The abstract flag is what the runtime goes by when it refuses an instance. The C++ class
  // declares no pure virtual function, so the flag has to stay for the refusal test to mean
  // anything.
  b.Describe("MessageTests", "AbstractSettings", MessageTests::gImage, rt::kTypePublic | rt::kTypeAbstract);
}

namespace
{
using Trace = std::vector<std::string>;
using namespace LifeTests;

// Adds to the script test base a static way back to the running test, a one-call receiver and a
// filter for Ring entries.
class ScriptMessagesTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        // Set after the base is ready and cleared before the base is torn down, so callbacks see a
        // non-null pointer only while the whole fixture is usable.
        s_Test = this;
    }
    void TearDown() override
    {
        s_Test = nullptr;
        ScriptComponentTest::TearDown();
    }
    // A script whose Ring is traced, on an active game object of the name.
    GameObject& Receiver(const char* name, GameObject* parent = nullptr)
    {
        GameObject& gameObject = MakeGameObject(name, parent);
        // The script is added while the object is still inactive, so its start-up events are
        // written during Activate. Callers that compare whole traces must empty the trace
        // afterwards. The script lands at component index 1, behind the transform, and the tests
        // fetch it there with ComponentAt(1).
        AddScript(gameObject, Lifecycle::StaticClass(), name);
        gameObject.Activate();
        return gameObject;
    }
    // Returns the labels of the scripts that got Ring, in order. It takes the whole trace, so
    // entries for other events are dropped for good: a test that needs both must call TakeTrace
    // itself, as the queued message test does.
    static Trace Rings()
    {
        Trace rings;
        for (const std::string& entry : TakeTrace())
        {
            // The suffix with its space is five characters long, so "Player Ring" becomes
            // "Player".
            if (entry.ends_with(" Ring"))
                rings.push_back(entry.substr(0, entry.size() - 5));
        }
        return rings;
    }

    // Lets callbacks without captures call the fixture's Destroy. It is null between tests.
    static inline ScriptMessagesTest* s_Test = nullptr;
};

TEST_F(ScriptMessagesTest, SendReachesEveryScriptWithTheMethodInComponentOrder)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "first");
    // This script has no Ring method. Standing between two that have one, it shows that a script
    // without the method is passed over and does not end the send.
    AddScript(gameObject, NoUpdates::StaticClass(), "without");
    AddScript(gameObject, Lifecycle::StaticClass(), "second");
    EXPECT_FALSE(SendMessageToScripts(gameObject, "Ring", nullptr)) << "an inactive game object receives nothing";
    gameObject.Activate();
    TakeTrace();

    EXPECT_TRUE(SendMessageToScripts(gameObject, "Ring", nullptr));
    EXPECT_EQ(TakeTrace(), (Trace{"first Ring", "second Ring"}));
    // The result says whether some script had the method, so a name nobody implements gives false
    // even on an active object with scripts.
    EXPECT_FALSE(SendMessageToScripts(gameObject, "Missing", nullptr));
    EXPECT_FALSE(SendMessageToScripts(gameObject, nullptr, nullptr)) << "no name names no receiver";
    EXPECT_FALSE(BroadcastMessageToScripts(gameObject, nullptr, nullptr));

    // The setter returns the previous flags, which are put back right after the send so that later
    // calls run unrestricted.
    const uint32_t saved = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
    EXPECT_TRUE(SendMessageToScripts(gameObject, "Ring", nullptr)) << "sent all the same";
    SetObjectCallbackRestrictionFlags(saved);
    // A count of exactly one also shows that the earlier sends of Ring, made without the flag, did
    // not warn.
    EXPECT_EQ(CountLogs("SendMessage cannot be called during Awake, CheckConsistency, or OnValidate. (Host: Ring)"), 1);
}

// The game object's name comes from the file, and each message sent during
// Awake warns with it: the warning quotes at most its first kilobyte and reads
// no further, or a long name costs its length per message.
TEST_F(ScriptMessagesTest, SendDuringAwakeWarnsQuotingAndReadingAtMostTheStartOfALongName)
{
    // One length well under the limit, one exactly at it, one a single character over it, and one
    // of 1,048,576 characters, where reading the whole name would show up.
    for (const size_t length : {size_t{40}, size_t{1024}, size_t{1025}, size_t{1} << 20})
    {
        SCOPED_TRACE(length);
        const std::string name(length, 'N');
        GameObject& gameObject = MakeGameObject(name.c_str());
        AddScript(gameObject, Lifecycle::StaticClass(), "r");
        gameObject.Activate();
        // The last three lengths are all quoted as the same 1024 characters, so without this the
        // count below would also include the warnings of earlier passes.
        s_Logs.clear();
        const uint32_t saved = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
        {
            // Counts reads of the name from byte 2048 on, which leaves some slack past the quoted
            // 1024. The first three names end before that point, so the longest is the one that
            // really tests the reading. The inner scope keeps the counter to the send alone, away
            // from the comparison below.
            PageReadCount count(gameObject.GetName(), length, 2048);
            EXPECT_TRUE(SendMessageToScripts(gameObject, "Ring", nullptr));
            EXPECT_EQ(count.Read(), 0) << "of " << count.Watched() << " pages past the quoted start";
        }
        SetObjectCallbackRestrictionFlags(saved);
        // For the name of 40 characters substr returns all of it, so the same expression covers
        // both the full and the cut quote.
        EXPECT_EQ(CountLogs("SendMessage cannot be called during Awake, CheckConsistency, or OnValidate. (" + name.substr(0, 1024) +
                            ": Ring)"),
                  1);
    }
}

// The method name comes from a script: a huge one is quoted cut as well.
TEST_F(ScriptMessagesTest, SendDuringAwakeQuotesAHugeMethodNameCut)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "r");
    gameObject.Activate();
    s_Logs.clear();
    const std::string method(64 * 1024, 'm');
    const uint32_t saved = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
    // No script has a method of this name, so the send returns false, yet the warning is still
    // expected: it does not depend on finding a receiver.
    EXPECT_FALSE(SendMessageToScripts(gameObject, method.c_str(), nullptr));
    SetObjectCallbackRestrictionFlags(saved);
    EXPECT_EQ(CountLogs("SendMessage cannot be called during Awake, CheckConsistency, or OnValidate. (Host: " + method.substr(0, 1024) +
                        ")"),
              1);
}

TEST_F(ScriptMessagesTest, ReceiverThatDestroysItsGameObjectEndsTheSend)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "killer");
    AddScript(gameObject, Lifecycle::StaticClass(), "after");
    gameObject.Activate();
    // Destroys the whole game object while the send is still going through its components, which
    // frees the component being called as well as those not yet reached.
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "Ring")
            s_Test->Destroy(*self->Native()->GetGameObjectPtr());
    };
    TakeTrace();
    // Still true, because the first script had received the message before the object went.
    EXPECT_TRUE(SendMessageToScripts(gameObject, "Ring", nullptr));
    EXPECT_EQ(Rings(), Trace{"killer"});
}

TEST_F(ScriptMessagesTest, ReceiverThatDestroysItsOwnComponentLeavesTheOthersTheMessage)
{
    GameObject& gameObject = MakeGameObject("Host");
    AddScript(gameObject, Lifecycle::StaticClass(), "first");
    AddScript(gameObject, Lifecycle::StaticClass(), "quitter");
    AddScript(gameObject, Lifecycle::StaticClass(), "next");
    AddScript(gameObject, Lifecycle::StaticClass(), "last");
    gameObject.Activate();
    // Removes one component from the middle of the list during the send. The ones behind it move
    // up by one, so a walk that simply stepped to the next index would skip "next".
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "Ring" && self->label->ToUtf8() == "quitter")
            DestroyObjectWithChecks(self->Native(), 0);
    };
    TakeTrace();
    EXPECT_TRUE(SendMessageToScripts(gameObject, "Ring", nullptr));
    EXPECT_EQ(Rings(), (Trace{"first", "quitter", "next", "last"}));
    // The transform and four scripts make five components, less the one destroyed.
    EXPECT_EQ(gameObject.GetComponentCount(), 4);
}

TEST_F(ScriptMessagesTest, BroadcastGoesDownAndUpwardsGoesUp)
{
    GameObject& root = Receiver("root");
    GameObject& child = Receiver("child", &root);
    GameObject& grandchild = Receiver("grandchild", &child);
    Receiver("sibling", &root);
    TakeTrace();

    EXPECT_TRUE(BroadcastMessageToScripts(root, "Ring", nullptr));
    // Depth first, parent before children: "grandchild" comes before "sibling", although "sibling"
    // is a level higher. Going level by level would swap the two.
    EXPECT_EQ(Rings(), (Trace{"root", "child", "grandchild", "sibling"}));
    EXPECT_TRUE(SendMessageUpwardsToScripts(grandchild, "Ring", nullptr));
    // The upward walk starts with the object itself and visits only its ancestors, so "sibling" is
    // left out.
    EXPECT_EQ(Rings(), (Trace{"grandchild", "child", "root"}));
    EXPECT_FALSE(BroadcastMessageToScripts(child, "Missing", nullptr));
}

// A receiver that destroys its own game object (and with it its subtree)
// ends the walk there; no one steps through the freed objects.
TEST_F(ScriptMessagesTest, BroadcastAndUpwardsStopAtAReceiverThatDestroysItsGameObject)
{
    static std::string s_Killer;
    struct Case
    {
        const char* killer;
        bool upwards;
        Trace rings;
    };
    // Destroying "root" ends the broadcast altogether. Destroying "child" takes "grandchild" with
    // it, but "sibling" still gets the message, so only that branch ends. Going up, a destroyed
    // receiver ends the send, and its parents hear nothing: with "child" as the killer, the object
    // the walk started from is freed too, and "root" is not reached.
    const Case cases[] = {
        {"root", false, {"root"}},
        {"child", false, {"root", "child", "sibling"}},
        {"grandchild", true, {"grandchild"}},
        {"child", true, {"grandchild", "child"}},
    };
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        GameObject* gameObject = self->Native()->GetGameObjectPtr();
        if (event == "Ring" && gameObject->GetName() == s_Killer)
        {
            if (gameObject->GetTransform()->GetParent() == nullptr)
                s_Test->Destroy(*gameObject);
            else
                DestroyObjectWithChecks(gameObject, 0);
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.killer) + (c.upwards ? " upwards" : " broadcast"));
        s_Killer = c.killer;
        GameObject& root = Receiver("root");
        GameObject& child = Receiver("child", &root);
        GameObject& grandchild = Receiver("grandchild", &child);
        Receiver("sibling", &root);
        // Taken while root surely exists. After the send, the ID can be looked up without touching
        // an object that may be gone.
        const int32_t rootID = root.GetInstanceID();
        TakeTrace();
        EXPECT_TRUE(c.upwards ? SendMessageUpwardsToScripts(grandchild, "Ring", nullptr)
                              : BroadcastMessageToScripts(root, "Ring", nullptr));
        EXPECT_EQ(Rings(), c.rings);
        // The reference is used here only for its address. In the case where the callback
        // destroyed root the lookup does not yield it, and a second destroy is avoided.
        if (Object::IDToPointer(rootID) == &root)
            Destroy(root);
        TakeTrace();
    }
}

// A receiver that gives its game object a RectTransform frees the Transform
// the walk upwards came through; the walk goes on from the new one.
TEST_F(ScriptMessagesTest, UpwardsGoesOnAboveAReceiverThatReplacesItsTransform)
{
    GameObject& root = Receiver("root");
    GameObject& child = Receiver("child", &root);
    GameObject& grandchild = Receiver("grandchild", &child);
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        GameObject* gameObject = self->Native()->GetGameObjectPtr();
        // The string_view makes this a comparison of text. Two plain character pointers would be
        // compared by address.
        if (event == "Ring" && gameObject->GetName() == std::string_view("child"))
            AddComponentOfType(*gameObject, UI::RectTransform::GetTypeInfo());
    };
    TakeTrace();
    EXPECT_TRUE(SendMessageUpwardsToScripts(grandchild, "Ring", nullptr));
    EXPECT_EQ(Rings(), (Trace{"grandchild", "child", "root"}));
    // Without this check the trace above could be right merely because no replacement took place.
    ASSERT_TRUE(child.GetTransform()->Is<UI::RectTransform>());
    // The child's own children must have been moved to the new transform, or the hierarchy would
    // still point at the freed one.
    EXPECT_EQ(grandchild.GetTransform()->GetParent(), child.GetTransform());
    Destroy(root);
}

// A loaded hierarchy can be deeper than the call stack has room for levels:
// a broadcast from its root still reaches the bottom, in the same order.
TEST_F(ScriptMessagesTest, BroadcastReachesTheBottomOfAVeryDeepChain)
{
    constexpr int kDepth = 80000;
    GameObject& root = MakeGameObject("top");
    AddScript(root, Lifecycle::StaticClass(), "top");
    // Only the two ends of the chain carry scripts, so the expected trace stays short while the
    // walk still has to pass through every level.
    GameObject& bottom = MakeChain(root, kDepth);
    AddScript(bottom, Lifecycle::StaticClass(), "bottom");
    // Added after the chain, so it comes last in the order: the broadcast must find its way back
    // up from the bottom to reach it.
    Receiver("sibling", &root);
    root.SetActiveRecursively(true);
    TakeTrace();

    EXPECT_TRUE(BroadcastMessageToScripts(root, "Ring", nullptr));
    EXPECT_EQ(Rings(), (Trace{"top", "bottom", "sibling"}));
    // The first child is the top of the chain, since the chain was built before the sibling.
    DestroyObjectWithChecks(root.GetTransform()->GetChildren().front()->GetGameObjectPtr(), 0);
    TakeTrace();
}

TEST_F(ScriptMessagesTest, QueuedHostMessagesReachScriptsByPathAfterLateUpdate)
{
    GameObject& root = Receiver("World");
    Receiver("Player", &root);
    TakeTrace();
    // The path names the objects from the root down, separated by slashes. The call only queues
    // the message, and both messages wait for the next frame.
    ZerozaSendMessage("World/Player", "Ring", "now");
    ZerozaSendMessage("World/Nobody", "Ring", "lost");
    EXPECT_TRUE(Rings().empty()) << "nothing before the frame runs";
    Frame();
    const Trace trace = TakeTrace();
    const auto late = std::find(trace.begin(), trace.end(), "Player LateUpdate");
    const auto ring = std::find(trace.begin(), trace.end(), "Player Ring");
    // Must hold before the positions are compared, since a missing entry would be end().
    ASSERT_NE(ring, trace.end());
    // If there were no LateUpdate entry, late would be end(), which is not less than ring, so this
    // check fails in that case too.
    EXPECT_LT(late, ring) << "delivered after late update";
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Player Ring"), 1);
    // The unknown path is reported on the console when the queue is delivered, and it does not
    // stop the other message.
    EXPECT_NE(std::find(s_Console.begin(), s_Console.end(), "SendMessage: object World/Nobody not found!\n"), s_Console.end());
}

TEST_F(ScriptMessagesTest, DestroyWithoutDelayDisablesBehavioursOneLevelDown)
{
    GameObject& root = Receiver("root");
    GameObject& child = Receiver("child", &root);
    GameObject& grandchild = Receiver("grandchild", &child);
    // With no delay the behaviours are disabled within the call, while the objects themselves
    // still exist: the checks below read their components without running a frame.
    ScriptingDestroyObject(root.GetInstanceID(), 0.0f);
    auto enabled = [](GameObject& gameObject) { return gameObject.ComponentAt(1)->GetEnabled(); };
    EXPECT_FALSE(enabled(root));
    EXPECT_FALSE(enabled(child));
    EXPECT_TRUE(enabled(grandchild)) << "only direct children are disabled";
    // Neither zero nor an ID that belongs to no object may do harm, so these two calls only have
    // to return.
    ScriptingDestroyObject(0, 0.0f);
    ScriptingDestroyObject(987654, 0.0f);
}

// Destroy without delay disables first; an OnDisable that destroys its own
// component or game object at once leaves nothing freed to step through.
TEST_F(ScriptMessagesTest, DestroyWithoutDelaySurvivesOnDisableDestroyingAtOnce)
{
    static std::string s_Doomed;
    static bool s_WholeGameObject;
    struct Case
    {
        const char* doomed;
        bool wholeGameObject;
        bool destroyBehaviourOnly;
        Trace trace;
    };
    // The trace is read before the deferred destruction has run, so OnDestroy appears only for
    // what the callback itself destroyed. In the third case the root script removes just itself,
    // and the children are still disabled. In the fourth, "child" removes its game object and
    // "other" is still reached.
    const Case cases[] = {
        {"root", false, true, {"root OnDisable", "root OnDestroy"}},
        {"root", true, false, {"root OnDisable", "child OnDisable", "other OnDisable", "root OnDestroy", "child OnDestroy", "other OnDestroy"}},
        {"root", false, false, {"root OnDisable", "root OnDestroy", "child OnDisable", "other OnDisable"}},
        {"child", true, false, {"root OnDisable", "child OnDisable", "child OnDestroy", "other OnDisable"}},
    };
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "OnDisable" || self->label->ToUtf8() != s_Doomed)
            return;
        GameObject* gameObject = self->Native()->GetGameObjectPtr();
        if (!s_WholeGameObject)
            DestroyObjectWithChecks(self->Native(), 0);
        else if (gameObject->GetTransform()->GetParent() == nullptr)
            s_Test->Destroy(*gameObject);
        else
            DestroyObjectWithChecks(gameObject, 0);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.doomed) + (c.wholeGameObject ? " game object" : " component"));
        s_Doomed = c.doomed;
        s_WholeGameObject = c.wholeGameObject;
        GameObject& root = Receiver("root");
        Receiver("child", &root);
        Receiver("other", &root);
        const int32_t rootID = root.GetInstanceID();
        // Destroying a game object also disables the behaviours of its direct children, while
        // destroying a single component touches that component alone, as the first case expects.
        const int32_t target = c.destroyBehaviourOnly ? root.ComponentAt(1)->GetInstanceID() : rootID;
        TakeTrace();
        ScriptingDestroyObject(target, 0.0f);
        Trace trace;
        for (const std::string& entry : TakeTrace())
        {
            if (entry.ends_with(" OnDisable") || entry.ends_with(" OnDestroy"))
                trace.push_back(entry);
        }
        EXPECT_EQ(trace, c.trace);
        // Except where the callback destroyed the whole root, it is still alive here, since no
        // frame has run to finish the requested destroy.
        if (Object::IDToPointer(rootID) == &root)
            Destroy(root);
        TakeTrace();
    }
}

// A game object read from a damaged file can list, until it wakes, components
// destroyed meanwhile or held by another game object: a script destroying it
// first (from another object's Awake) disables only the behaviours it keeps.
TEST_F(ScriptMessagesTest, DestroyWithoutDelayOfAGameObjectNotYetAwokenDisablesOnlyWhatItKeeps)
{
    for (const bool holderDestroyed : { true, false })
    {
        SCOPED_TRACE(holderDestroyed ? "its holder destroyed" : "its holder alive");
        GameObject& holder = Receiver("holder");
        Behaviour& held = static_cast<Behaviour&>(*holder.ComponentAt(1));
        // The object read lists components of holder, which still belong to holder. That wrong
        // list is what the destroy call has to see through.
        GameObject& loaded = ReadNotYetAwoken(holder);
        const int32_t loadedID = loaded.GetInstanceID();
        if (holderDestroyed)
            Destroy(holder);
        TakeTrace();
        ScriptingDestroyObject(loadedID, 0.0f);
        // The destroy was only requested above. The frame carries it out, after which the ID must
        // lead nowhere.
        Frame();
        EXPECT_EQ(Object::IDToPointer(loadedID), nullptr);
        // When the holder was destroyed, held and holder refer to freed objects, so the checks
        // below apply only to the other pass.
        if (holderDestroyed)
            continue;
        EXPECT_TRUE(held.GetEnabled()) << "another game object's behaviour";
        // The holder's transform and script: destroying the loaded object must not have taken
        // either away.
        EXPECT_EQ(holder.GetComponentCount(), 2);
        Destroy(holder);
    }
}

TEST_F(ScriptMessagesTest, DestroyImmediateDisablesThenDestroysTheScripts)
{
    GameObject& root = Receiver("root");
    GameObject& child = Receiver("child", &root);
    const int32_t childID = child.GetInstanceID();
    TakeTrace();
    ScriptingExceptionPtr exception;
    ScriptingDestroyObjectImmediate(&child, exception);
    EXPECT_TRUE(exception.IsEmpty());
    // Unlike the delayed form, the object is gone on return, with no frame in between.
    EXPECT_EQ(Object::IDToPointer(childID), nullptr);
    EXPECT_EQ(TakeTrace(), (Trace{"child OnDisable", "child OnDestroy"}));
}

TEST_F(ScriptMessagesTest, InvokesRunAfterTheirDelayAndCancelByName)
{
    GameObject& gameObject = Receiver("s");
    auto& behaviour = static_cast<MonoBehaviour&>(*gameObject.ComponentAt(1));
    // The checks below expect nothing after one frame and the call after two, so they rely on a
    // frame step shorter than 0.03 and at least about half of it.
    InvokeDelayed(behaviour, "Ring", 0.03f, 0.0f);
    InvokeDelayed(behaviour, "OnPoke", 0.03f, 0.0f);
    EXPECT_TRUE(IsInvoking(behaviour, "Ring"));
    CancelInvoke(behaviour, "OnPoke");
    EXPECT_FALSE(IsInvoking(behaviour, "OnPoke"));
    EXPECT_TRUE(IsInvokingAll(behaviour)) << "other names stay pending";
    Frame();
    EXPECT_TRUE(Rings().empty());
    Frame();
    EXPECT_EQ(Rings(), Trace{"s"});
    // A call without a repeat interval leaves the queue once it has run.
    EXPECT_FALSE(IsInvokingAll(behaviour));

    InvokeDelayed(behaviour, "Ring", 0.0f, 0.02f);
    Frame();
    Frame();
    EXPECT_GE(Rings().size(), 2u) << "a repeating invoke keeps running";
    CancelInvokeAll(behaviour);
    Frame();
    EXPECT_TRUE(Rings().empty());
}

TEST_F(ScriptMessagesTest, NullInvokeNamesMatchOnlyNullNames)
{
    GameObject& gameObject = Receiver("s");
    auto& behaviour = static_cast<MonoBehaviour&>(*gameObject.ComponentAt(1));
    // The delay is long and no frame runs in this test, so only scheduling and cancelling can
    // change what is pending.
    InvokeDelayed(behaviour, "Ring", 1.0f, 0.0f);
    EXPECT_FALSE(IsInvoking(behaviour, nullptr));
    // A null name must not act as a wildcard: if it did, this would also cancel Ring.
    CancelInvoke(behaviour, nullptr);
    EXPECT_TRUE(IsInvoking(behaviour, "Ring"));

    InvokeDelayed(behaviour, nullptr, 1.0f, 0.0f);
    EXPECT_TRUE(IsInvoking(behaviour, nullptr));
    EXPECT_FALSE(IsInvoking(behaviour, "")) << "null is not the empty name";
    CancelInvoke(behaviour, nullptr);
    EXPECT_FALSE(IsInvoking(behaviour, nullptr));
    EXPECT_TRUE(IsInvoking(behaviour, "Ring"));
    CancelInvokeAll(behaviour);
}

// A NaN delay or repeat interval never comes due, and calls scheduled after it
// still run in their time.
TEST_F(ScriptMessagesTest, NaNDelaysWaitForeverWithoutHoldingBackLaterCalls)
{
    GameObject& gameObject = Receiver("s");
    auto& behaviour = static_cast<MonoBehaviour&>(*gameObject.ComponentAt(1));
    GameObject& kept = MakeGameObject("kept");
    const int32_t keptID = kept.GetInstanceID();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares false with every number, so a queue ordered by due time could lose its order
    // around such an entry. It is scheduled first so that the later calls have to get past it.
    InvokeDelayed(behaviour, "OnPoke", nan, 0.0f);
    ScriptingDestroyObject(keptID, nan);
    // Runs at once, then gets NaN as its next time, so it neither runs again nor leaves the queue.
    InvokeDelayed(behaviour, "Ring", 0.0f, nan);
    Frame();
    Frame();
    EXPECT_EQ(Rings(), Trace{"s"}) << "a NaN repeat runs once";

    InvokeDelayed(behaviour, "Ring", 0.03f, 0.0f);
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(Rings(), Trace{"s"}) << "a later call runs in its time";
    EXPECT_TRUE(IsInvoking(behaviour, "OnPoke"));
    // Two Ring calls were pending. The one with a delay of 0.03 has run and gone, so what is still
    // found is the one with the NaN interval.
    EXPECT_TRUE(IsInvoking(behaviour, "Ring")) << "the NaN repeat stays pending";
    EXPECT_EQ(Object::IDToPointer(keptID), &kept);
    CancelInvokeAll(behaviour);
}

TEST_F(ScriptMessagesTest, ScriptableObjectsCreatedFromCodeAwake)
{
    ScriptingObjectPtr instance = CreateScriptableObjectInstanceFromType(ScriptingClassToSystemType(Asset::StaticClass()), true);
    ASSERT_NE(instance, nullptr);
    auto* host = static_cast<MonoBehaviour*>(GetCachedPtrFromScriptingWrapper(instance));
    ASSERT_NE(host, nullptr);
    Adopt(*host);
    EXPECT_EQ(TakeTrace(), (Trace{"asset Awake", "asset OnEnable"}));
    EXPECT_EQ(CreateScriptableObjectInstanceFromType(nullptr, true), nullptr);

    // Makes a bare managed instance with no native host, as a plain new in a script does. The next
    // call supplies the host and logs the complaint.
    ScriptingObjectPtr made = ScriptingObjectNew(Asset::StaticClass());
    CreateScriptableObjectForManagedInstance(made);
    auto* madeHost = static_cast<MonoBehaviour*>(GetCachedPtrFromScriptingWrapper(made));
    ASSERT_NE(madeHost, nullptr);
    Adopt(*madeHost);
    // The host must be bound to the very instance passed in, not to a fresh one.
    EXPECT_EQ(madeHost->GetInstance(), made);
    EXPECT_EQ(CountLogs("LifeTests.Asset must be instantiated using the ScriptableObject.CreateInstance method instead of new Asset."), 1);
    CreateScriptableObjectForManagedInstance(made);
    EXPECT_EQ(CountLogs("LifeTests.Asset must be instantiated using the ScriptableObject.CreateInstance method instead of new Asset."), 1)
        << "an instance with a host is left alone";
}

// A scriptable object that destroys itself at once while it is created (a
// singleton refusing a second copy) yields its managed instance, now without
// a native object.
TEST_F(ScriptMessagesTest, ScriptableObjectDestroyingItselfWhileCreatedYieldsAnUnboundInstance)
{
    static std::string s_DoomedEvent;
    // Destroys the native object from inside the event named by the current case. The null check
    // keeps it from destroying an object that is already unbound.
    Asset::s_OnEvent = [](Asset* self, const std::string& event) {
        if (event == s_DoomedEvent && self->Native() != nullptr)
            DestroyObjectWithChecks(self->Native(), 0);
    };
    for (const char* event : {"Awake", "OnEnable"})
    {
        SCOPED_TRACE(event);
        s_DoomedEvent = event;
        ScriptingObjectPtr instance = CreateScriptableObjectInstanceFromType(ScriptingClassToSystemType(Asset::StaticClass()), true);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(ScriptingObjectGetClass(instance), Asset::StaticClass());
        EXPECT_EQ(GetCachedPtrFromScriptingWrapper(instance), nullptr);
        const Trace trace = TakeTrace();
        ASSERT_FALSE(trace.empty());
        // The event must be the last one written, so an object that destroys itself in Awake gets
        // no OnEnable afterwards.
        EXPECT_EQ(trace.back(), std::string("asset ") + event);
    }
}

// The constructor runs while the object is bound: one that destroys its native
// object leaves nothing to awake nor to hand back.
TEST_F(ScriptMessagesTest, ScriptableObjectWhoseConstructorDestroysItIsNotCreated)
{
    ScriptingObjectPtr type = ScriptingClassToSystemType(MessageTests::SelfDestroying::StaticClass());
    for (const bool applyDefaults : {false, true})
    {
        SCOPED_TRACE(applyDefaults);
        EXPECT_EQ(CreateScriptableObjectInstanceFromType(type, applyDefaults), nullptr);
    }
}

// A class no instance can be made of is refused without leaving a native
// object behind: scripts asking again and again would pile them up.
TEST_F(ScriptMessagesTest, RefusedScriptableObjectLeavesNoNativeObject)
{
    // Counts the native script objects by asking for their IDs. The test compares this with the
    // count from before, as other objects may exist already.
    auto scriptHosts = [] {
        dynamic_array<int32_t> ids;
        Object::FindObjectIDsOfType(MonoBehaviour::GetTypeInfo(), ids, false);
        return ids.size();
    };
    ScriptingObjectPtr type = ScriptingClassToSystemType(MessageTests::AbstractSettings::StaticClass());
    const size_t before = scriptHosts();
    for (const bool applyDefaults : {false, true})
    {
        SCOPED_TRACE(applyDefaults);
        EXPECT_EQ(CreateScriptableObjectInstanceFromType(type, applyDefaults), nullptr);
        EXPECT_EQ(scriptHosts(), before);
    }
    // One message for each of the two passes, so the refusal is reported every time and not just
    // once.
    EXPECT_EQ(CountLogs("Can not create instance of abstract class 'AbstractSettings'."), 2);
}

TEST_F(ScriptMessagesTest, UnloadAssetTakesOnlyIndividualAssets)
{
    // Not persistent, so it does not count as an asset and the call refuses it.
    MonoBehaviour& loose = MakeScriptHost(Asset::StaticClass());
    ScriptingUnloadAsset(&loose);
    EXPECT_EQ(CountLogs("UnloadAsset can only be used on assets;"), 1);

    GameObject& prefab = MakeGameObject("Prefab");
    // Marking it persistent gets it past the first check, so the refusal that follows is about its
    // being a game object.
    Object::SetIsPersistent(prefab, true);
    ScriptingUnloadAsset(&prefab);
    EXPECT_EQ(CountLogs("UnloadAsset may only be used on individual assets and can not be used on GameObject's / Components / AssetBundles or GameManagers"),
              1);

    MonoBehaviour& asset = *static_cast<MonoBehaviour*>(
        Object::CreateOfType(MonoBehaviour::GetTypeInfo(), &MonoBehaviour::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    asset.SetClass(Asset::StaticClass());
    Object::SetIsPersistent(asset, true);
    const int32_t id = asset.GetInstanceID();
    // Fetched before the unload, because the asset cannot be asked for it afterwards. The managed
    // instance outlives the native object and must end up unbound.
    ScriptingObjectPtr instance = asset.GetInstance();
    ScriptingUnloadAsset(&asset);
    EXPECT_EQ(Object::IDToPointer(id), nullptr) << "a scriptable-object asset is unloaded";
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(instance), nullptr);
}

// A repeating invoke may cancel itself from inside its call, or cancel and
// schedule itself again: the cancel holds, the new one runs in its own time.
TEST_F(ScriptMessagesTest, RepeatingInvokeCancelledFromItsOwnCall)
{
    static bool s_Reschedule;
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "Ring")
            return;
        MonoBehaviour& native = *self->Native();
        CancelInvoke(native, "Ring");
        // The exchange reads the flag and clears it in one step, so only the first call schedules
        // a successor. The second call just cancels, otherwise the chain would go on and the count
        // below would exceed one.
        if (std::exchange(s_Reschedule, false))
            InvokeDelayed(native, "Ring", 0.03f, 0.0f);
    };
    for (bool reschedule : {false, true})
    {
        SCOPED_TRACE(reschedule ? "rescheduled" : "cancelled");
        GameObject& gameObject = Receiver(reschedule ? "r" : "c");
        auto& behaviour = static_cast<MonoBehaviour&>(*gameObject.ComponentAt(1));
        TakeTrace();
        s_Reschedule = reschedule;
        InvokeDelayed(behaviour, "Ring", 0.0f, 0.01f);
        Frame();
        EXPECT_EQ(Rings().size(), 1u);
        // After the first call the old repeat must be gone, so something is pending only if the
        // callback scheduled it anew.
        EXPECT_EQ(IsInvoking(behaviour, "Ring"), reschedule);
        for (int i = 0; i < 4; ++i)
            Frame();
        // Four more frames are time enough for the new call with its delay of 0.03. More than one
        // entry would mean that the cancelled repeat was still running.
        EXPECT_EQ(Rings().size(), reschedule ? 1u : 0u);
        EXPECT_FALSE(IsInvoking(behaviour, "Ring"));
        CancelInvokeAll(behaviour);
    }
    Traced::s_OnEvent = nullptr;
}

// A repeating invoke whose call destroys its component, or the component's
// game object, is not called again and leaves nothing pending.
TEST_F(ScriptMessagesTest, RepeatingInvokeThatDestroysItsComponentEnds)
{
    static bool s_WholeObject;
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "Ring")
            return;
        ::MonoBehaviour* native = self->Native();
        if (s_WholeObject)
            DestroyObjectWithChecks(native->GetGameObjectPtr(), 0);
        else
            DestroyObjectWithChecks(native, 0);
    };
    // The script's object is a child of root, so root survives in both passes and is destroyed at
    // the end of each.
    for (bool whole : {false, true})
    {
        SCOPED_TRACE(whole ? "game object" : "component");
        s_WholeObject = whole;
        GameObject& root = Receiver("root");
        GameObject& gameObject = Receiver("s", &root);
        auto& behaviour = static_cast<MonoBehaviour&>(*gameObject.ComponentAt(1));
        // Taken before any frame runs, since the behaviour is freed by its own first call.
        const int32_t id = behaviour.GetInstanceID();
        TakeTrace();
        InvokeDelayed(behaviour, "Ring", 0.0f, 0.01f);
        for (int i = 0; i < 4; ++i)
            Frame();
        // Exactly one entry over four frames, although the repeat interval of 0.01 would have
        // allowed many.
        EXPECT_EQ(Rings(), Trace{"s"});
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        Destroy(root);
    }
    Traced::s_OnEvent = nullptr;
}
}  // namespace

TEST_F(ScriptMessagesTest, FullCollectionsAreRecordedFromStartUp)
{
    NativeProfilerRecorder* recorder = GetGCCollectRecorder();
    ASSERT_NE(recorder, nullptr);
    // The test starts nothing itself, so the recorder must already be running by the time any test
    // gets here.
    EXPECT_TRUE(recorder->IsRunning());
    EXPECT_EQ(recorder->marker, &g_GCCollectMarker);
}
