/*
 * Exercises how game objects and components are created, woken, found by tag or path, and
 * destroyed, including scripts that change the tree while it is being destroyed. Most tests hang
 * callbacks on tracing components, clear the shared list behind TestTrace() once setup is done,
 * run one operation and compare the recorded entries or look objects up by instance ID. The
 * callbacks are lambdas that capture nothing, so they reach objects through static variables,
 * peerID and instance IDs. The fixture empties the trace before each test and destroys the roots
 * handed to it afterwards. A tree that the test itself destroys must therefore stay out of the
 * fixture's list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/persistence/LoadedObjectAwakeQueue.h"
#include "objects/gameobjects/Scene.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/RectTransform.h"
#include "objects/types/GarbageCollector.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/TypeInfo.h"

// Traces the steps that make an object created by code ready.
class CreationTracer : public Object
{
    VISTREL_CLASS(CreationTracer, Object)
public:
    explicit CreationTracer(MemLabelId label) : Object(label) {}
    void Reset() override { TestTrace().push_back("reset"); }
    void ResetAfterCreate() override { TestTrace().push_back("resetAfterCreate"); }
    void AwakeFromLoad(int32_t mode) override
    {
        // The entry is written before onAwake runs, so an awake that throws or destroys something
        // has already left its line. The test with a throwing awake relies on this: it expects two
        // "awake 0" entries, the first from the object that threw.
        TestTrace().push_back("awake " + std::to_string(mode));
        if (onAwake != nullptr)
            onAwake();
    }
    // A plain function pointer, so a lambda that captures cannot be assigned. Tests pass their
    // state through static variables instead. Null, the default, makes the awake record its entry
    // and do nothing more.
    void (*onAwake)() = nullptr;
};

VISTREL_IMPLEMENT_CLASS(CreationTracer, 900110, {});

// Throws once it hears its game object's children changed, as a failing script does.
class ChildrenChangedThrower : public Zeroza::Component
{
    VISTREL_CLASS(ChildrenChangedThrower, Zeroza::Component)
public:
    explicit ChildrenChangedThrower(MemLabelId label) : Zeroza::Component(label) {}
    void OnChildren(const MessageData&)
    {
        // The flag is cleared before the throw, so the first notice throws and later ones return
        // quietly. Were it cleared after the throw statement, the line would not be reached and
        // each further notice in the same teardown would throw again.
        if (std::exchange(throws, false))
            throw std::runtime_error("children changed failed");
    }
    bool throws = true;
};

namespace
{
    // Handed to the class as its initialize function below, which is why it has to be declared
    // before the macro takes its address. It ties OnChildren to the children-changed message for
    // this type; without the registration the message would have no handler here and the throw
    // would not happen.
    void RegisterChildrenChangedThrowerHandlers()
    {
        GetMessageHandlerRegistry().RegisterMessageCallback(ChildrenChangedThrower::GetTypeInfo(), kOnTransformChildrenChanged,
                                                           VISTREL_MESSAGE_HANDLER(ChildrenChangedThrower, OnChildren), nullptr);
    }
}

VISTREL_IMPLEMENT_CLASS(ChildrenChangedThrower, 900133, { .initialize = &RegisterChildrenChangedThrowerHandlers });

namespace
{
    using Trace = std::vector<std::string>;

    // Holds what outlives the body of a test: the roots to destroy and the process-wide scene
    // query. The destructor runs after the test's local variables are gone, so nothing in a kept
    // tree may still point at a local by then.
    class GameObjectUtilityTest : public ::testing::Test
    {
    protected:
        // The trace is shared by the tests, and the previous fixture's destructor may have added
        // entries while it destroyed tracing components. Clearing it here gives each test an empty
        // list even if it does no clearing of its own.
        GameObjectUtilityTest() { TestTrace().clear(); }
        ~GameObjectUtilityTest() override
        {
            // Each pointer is dereferenced, so a kept root has to be alive and still be a root of
            // its own when the test ends. The scene query is reset after this loop, so a query
            // that a test installed does not answer in the next one.
            for (GameObject* root : roots)
                DestroyGameObjectTree(*root);
            SetCurrentSceneQuery(nullptr);
        }
        // Takes over the destruction of a tree and returns the same reference, so it can wrap the
        // call that creates the object. Keeping one object twice, or keeping one the test
        // destroys, would make the destructor use a freed pointer.
        GameObject& Keep(GameObject& root)
        {
            roots.push_back(&root);
            return root;
        }
        // Only an object without a parent is kept, since a child goes with its root's tree. Under
        // an inactive parent the activation sets just the object's own flag: the child becomes
        // active in the hierarchy when the parent is activated later, which several tests use to
        // build a tree first and wake it at once.
        GameObject& Active(const char* name, GameObject* parent = nullptr)
        {
            GameObject& gameObject = MakeGameObject(name, parent);
            if (parent == nullptr)
                Keep(gameObject);
            gameObject.Activate();
            return gameObject;
        }
        std::vector<GameObject*> roots;
    };

    // Lists the runtime class names in component order, so a comparison checks both which
    // components are there and their positions. The Transform of an object made by MakeGameObject
    // appears in it as well, which is why a game object with nothing added gives one name and not
    // an empty list.
    std::vector<std::string> ComponentClasses(const GameObject& gameObject)
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            names.push_back(gameObject.ComponentAt(i)->GetRuntimeType().className);
        return names;
    }

    // Keeps the log order and repeats: two equal messages give two entries. Only the text is
    // compared through this; a test that cares which object a message is about reads the
    // instanceID of the entry itself.
    std::vector<std::string> Messages(const LogCapture& log)
    {
        std::vector<std::string> messages;
        for (const LogCapture::Entry& entry : log.entries())
            messages.push_back(entry.message);
        return messages;
    }
}

TEST_F(GameObjectUtilityTest, CreateGameObjectWithComponentsAddsTheNamedClassesAndReportsTheRefusedOnes)
{
    LogCapture log;
    // Of the five names two are refused: one has no class, the other is a class but no component.
    // The Transform is asked for in fourth place and still ends up first and single, so the result
    // is three components, with the other two in the order given.
    GameObject& made = Keep(CreateGameObjectWithComponents(
        "made", { "SilentComponent", "NoSuchClass", "GameObject", "Transform", "TracingBehaviour" }));

    EXPECT_STREQ(made.GetName(), "made");
    // An object made by code gets an ID below zero. Zero is no valid outcome here either: it is
    // the ID of an object that was not registered, as the awake queue test with an unregistered
    // object shows.
    EXPECT_LT(made.GetInstanceID(), 0);
    EXPECT_TRUE(made.IsActiveInHierarchy());
    EXPECT_EQ(ComponentClasses(made), (std::vector<std::string>{ "Transform", "SilentComponent", "TracingBehaviour" }))
        << "the Transform goes first, the rest in order";
    EXPECT_EQ(Messages(log), (std::vector<std::string>{ "Can't add component because class 'NoSuchClass' doesn't exist!",
                                                        "Can't add component because 'GameObject' is not derived from Component." }));
    EXPECT_TRUE(made.QueryComponent<TracingBehaviour>()->IsRegisteredWithManager()) << "added to an active GameObject";
}

// An abstract class makes no instance: the add is refused aloud, and nothing
// it would require is added for it either.
TEST_F(GameObjectUtilityTest, AnAbstractComponentClassIsRefusedWithoutAddingWhatItRequires)
{
    // The hook says that each class derived from Behaviour requires a SilentComponent. If the
    // requirements were added before the class is found to be abstract, a SilentComponent would be
    // left on the holder and the component list checked at the end would have two names instead of
    // one.
    SetRequiredComponentsHook([](const TypeInfo& type, dynamic_array<const TypeInfo*>& out) {
        if (IsDerivedFrom(type, Behaviour::GetTypeInfo()))
            out.push_back(&SilentComponent::GetTypeInfo());
    });
    GameObject& gameObject = Active("holder");
    LogCapture log;
    EXPECT_EQ(AddComponentByName(gameObject, "Behaviour"), nullptr);
    EXPECT_EQ(AddComponentOfType(gameObject, Behaviour::GetTypeInfo()), nullptr);
    // The hook is global, so it is taken away before the expectations run. Left in place, it would
    // add a SilentComponent along with the behaviours that later tests create.
    SetRequiredComponentsHook(nullptr);
    // The parentheses choose the constructor that takes a count, so this is the same message
    // twice: one refusal from the add by name and one from the add by type.
    EXPECT_EQ(Messages(log), (std::vector<std::string>(2, "Can't add component because 'Behaviour' is abstract.")));
    EXPECT_EQ(ComponentClasses(gameObject), (std::vector<std::string>{ "Transform" }));
}

TEST_F(GameObjectUtilityTest, CreateGameObjectWithHideFlagsPassesTheFlagsOnAndMayStayInactive)
{
    // The false keeps the object inactive, so its behaviour must exist without being registered
    // with its manager. The flags value 4 is expected both on the game object and on the component
    // at index 1. SilentComponent stands after the null and must not be added.
    GameObject& made = Keep(CreateGameObjectWithHideFlags("hidden", false, 4, { "Transform", "TracingBehaviour", nullptr, "SilentComponent" }));

    EXPECT_FALSE(made.IsActiveInHierarchy());
    EXPECT_EQ(made.GetHideFlags(), 4u);
    EXPECT_EQ(ComponentClasses(made), (std::vector<std::string>{ "Transform", "TracingBehaviour" })) << "null ends the list";
    EXPECT_EQ(made.ComponentAt(1)->GetHideFlags(), 4u);
    EXPECT_FALSE(made.QueryComponent<TracingBehaviour>()->IsRegisteredWithManager());
}

TEST_F(GameObjectUtilityTest, AwakeObjectCreatedByCodeResetsBeforeItAwakesWithMode0)
{
    // NewObject by itself adds nothing to the trace, so the three expected entries come from the
    // one call below. The tracer belongs to no game object and the fixture would not free it; the
    // test does so at its end.
    CreationTracer* tracer = NewObject<CreationTracer>();
    AwakeObjectCreatedByCode(*tracer);
    EXPECT_EQ(TestTrace(), (Trace{ "reset", "resetAfterCreate", "awake 0" }));
    Object::DestroyAndUnregister(tracer);
}

TEST_F(GameObjectUtilityTest, TransformOfObjectIsTheGameObjectsForItAndItsComponents)
{
    GameObject& owner = Active("owner");
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(owner, "b");
    // A component that was created but not attached has no game object to ask, and a plain Object
    // such as the CreationTracer is no component at all. Both must give a null Transform rather
    // than fail.
    SilentComponent* detached = NewObject<SilentComponent>();
    CreationTracer* other = NewObject<CreationTracer>();

    EXPECT_EQ(GetTransformOfObject(owner), owner.GetTransform());
    EXPECT_EQ(GetTransformOfObject(behaviour), owner.GetTransform());
    EXPECT_EQ(GetTransformOfObject(*owner.GetTransform()), owner.GetTransform());
    EXPECT_EQ(GetTransformOfObject(*detached), nullptr);
    EXPECT_EQ(GetTransformOfObject(*other), nullptr);
    Object::DestroyAndUnregister(detached);
    Object::DestroyAndUnregister(other);
}

TEST_F(GameObjectUtilityTest, AwakeQueueWakesByClassBucketAndSkipsObjectsDestroyedMeanwhile)
{
    GameObject& owner = Active("owner");
    TracingBehaviour& early = AddTracing<TracingBehaviour>(owner, "early");
    TracingBehaviour& doomed = AddTracing<TracingBehaviour>(owner, "doomed");
    CreationTracer* tracer = NewObject<CreationTracer>();
    // onAwake cannot capture, so the target goes through a static. It is assigned in a statement
    // of its own because the initializer of a static local runs only once, while a repeated run of
    // the test has a new object to point to.
    static TracingBehaviour* s_Doomed;
    s_Doomed = &doomed;
    tracer->onAwake = [] { DestroyObjectWithChecks(s_Doomed, 0); };
    TestTrace().clear();

    LoadedObjectAwakeQueue queue(MemLabelId::TempAlloc);
    // The tracer is added last on purpose. Its awake is expected first because plain objects form
    // an earlier bucket, and that awake destroys "doomed" while it still waits in the queue. The
    // two "doomed" entries come from that destroy; an "awake" entry for it would mean the queue
    // had used a freed object.
    queue.Add(early);
    queue.Add(doomed);
    queue.Add(*tracer);
    queue.AwakeAll(kDefaultAwakeFromLoad);

    EXPECT_EQ(TestTrace(), (Trace{ "awake 0", "doomed deactivate", "doomed leave", "early awake 0" }))
        << "plain objects wake before behaviours; a destroyed behaviour is not woken";
    Object::DestroyAndUnregister(tracer);
}

// An object outside the id map cannot be looked up again: one an earlier
// awake freed must not be woken from its dangling pointer.
TEST_F(GameObjectUtilityTest, AwakeQueueSkipsAnUnregisteredObjectAnEarlierAwakeFreed)
{
    CreationTracer* destroyer = NewObject<CreationTracer>();
    // Calling the factory directly skips the registration that NewObject does, so the ID stays 0,
    // as the assert confirms. The runtime type index is then stored by hand, since nothing else on
    // this path does it.
    auto* unregistered = static_cast<CreationTracer*>(CreationTracer::GetTypeInfo().factory(MemLabelId::BaseObject, kCreateObjectDefault));
    Object::StoreRuntimeTypeIndex(*unregistered);
    ASSERT_EQ(unregistered->GetInstanceID(), 0);
    static CreationTracer* s_Unregistered;
    s_Unregistered = unregistered;
    destroyer->onAwake = [] { Object::DestroyAndUnregister(std::exchange(s_Unregistered, nullptr)); };
    TestTrace().clear();

    LoadedObjectAwakeQueue queue(MemLabelId::TempAlloc);
    // Both objects are of one class, so the order of adding decides who wakes first. The destroyer
    // has to come first: its awake frees the second object while the queue still holds a pointer
    // to it. A second "awake 0" in the trace would mean that pointer was followed.
    queue.Add(*destroyer);
    queue.Add(*unregistered);
    queue.AwakeAll(kDefaultAwakeFromLoad);

    EXPECT_EQ(TestTrace(), (Trace{ "awake 0" })) << "only the destroyer woke";
    Object::DestroyAndUnregister(destroyer);
}

// An awake that throws passes the throw on once the rest of the queue woke,
// and leaves no restriction of the awake phase on the callbacks that follow.
TEST_F(GameObjectUtilityTest, AwakeQueueWakesTheRestPastAnAwakeThatThrows)
{
    CreationTracer* thrower = NewObject<CreationTracer>();
    CreationTracer* next = NewObject<CreationTracer>();
    thrower->onAwake = [] { throw std::runtime_error("awake failed"); };
    // Read before the queue runs, for comparison after the throw. The restriction flags are global
    // state, so if AwakeAll left by exception without restoring them, the callbacks of whatever
    // runs next would still be restricted.
    const uint32_t before = GetObjectCallbackRestrictionFlags();
    TestTrace().clear();

    LoadedObjectAwakeQueue queue(MemLabelId::TempAlloc);
    queue.Add(*thrower);
    queue.Add(*next);
    EXPECT_THROW(queue.AwakeAll(kDefaultAwakeFromLoad), std::runtime_error);

    EXPECT_EQ(TestTrace(), (Trace{ "awake 0", "awake 0" }));
    EXPECT_EQ(GetObjectCallbackRestrictionFlags(), before);
    Object::DestroyAndUnregister(thrower);
    Object::DestroyAndUnregister(next);
}

TEST_F(GameObjectUtilityTest, TagQueriesWalkTheTagsActiveGameObjectsInActivationOrder)
{
    GameObject& untracked = Active("first");
    GameObject& disabled = Active("second");
    GameObject& enabled = Active("third");
    // The tags are set only after all three are active, and the answers below still follow the
    // order of activation: first, second, third.
    for (GameObject* gameObject : { &untracked, &disabled, &enabled })
        gameObject->SetTag(7);
    // For tag 7 the first object has no behaviour and the second has only a disabled one, so the
    // component search goes on to the third and finds "on". Once the second gets an enabled
    // behaviour, that one wins, because its game object was activated before the third.
    AddTracing<TracingBehaviour>(disabled, "off").SetEnabled(false);
    TracingBehaviour& on = AddTracing<TracingBehaviour>(enabled, "on");

    EXPECT_EQ(FindFirstGameObjectWithTag(7), &untracked);
    EXPECT_EQ(FindFirstEnabledComponentWithTag(7, Behaviour::GetTypeInfo()), &on);
    EXPECT_EQ(FindFirstEnabledComponentWithTag(8, Behaviour::GetTypeInfo()), nullptr);
    EXPECT_EQ(FindFirstGameObjectWithTag(8), nullptr);
    // An enabled one after a disabled one on the same game object counts.
    TracingBehaviour& laterOn = AddTracing<TracingBehaviour>(disabled, "later on");
    EXPECT_EQ(FindFirstEnabledComponentWithTag(7, Behaviour::GetTypeInfo()), &laterOn);

    // Retagging moves the object out of tag 7 after the searches for that tag are done. Even an
    // active game object with an enabled behaviour does not count as a camera, so the answer stays
    // null.
    untracked.SetTag(5);
    AddTracing<TracingBehaviour>(untracked, "camera-like");
    EXPECT_EQ(FindMainCamera(), nullptr) << "the build has no Camera class";
}

TEST_F(GameObjectUtilityTest, FindGameObjectByPathMatchesNamesDownTheHierarchyAndAnswersActiveOnly)
{
    GameObject& a = Active("A");
    GameObject& b = Active("B", &a);
    GameObject& c = Active("C", &b);
    // MakeGameObject leaves its object inactive. D therefore exists under A with the right name,
    // and the path "A/D" still has to find nothing.
    MakeGameObject("D", &a);
    GameObject& taggedB = Active("B");
    taggedB.SetTag(3);
    MakeGameObject("C", &taggedB);

    // A leading slash limits the start of the path to roots, a trailing one changes nothing, and
    // an empty path matches nothing. Two objects are named B: one under A with an active C, and a
    // root whose C is inactive. So "B/C" finds the C under A, while "/B/C" can only try the root
    // and fails.
    const struct
    {
        const char* path;
        Transform* expected;
    } cases[] = {
        { "", nullptr },
        { "A", a.GetTransform() },
        { "/A", a.GetTransform() },
        { "A/B/C", c.GetTransform() },
        { "B/C", c.GetTransform() },      // the tagged root B's C is inactive, so the search goes on
        { "/B/C", nullptr },              // only the tagged B is a root
        { "/B", taggedB.GetTransform() },
        { "C", c.GetTransform() },        // any active GameObject may start the path
        { "A/D", nullptr },               // inactive
        { "A/X", nullptr },
        { "A/B/C/", c.GetTransform() },
    };
    // The loop variable hides the game object c of the same name. That does no harm to the
    // expected pointers, since they were taken when the table was built.
    for (const auto& c : cases)
        EXPECT_EQ(FindGameObjectByPath(c.path), c.expected) << '"' << c.path << '"';
}

// A path can name as many levels as a loaded hierarchy has, more than the
// call stack has room for; of two children of one name the first that leads
// on is taken.
TEST_F(GameObjectUtilityTest, FindGameObjectByPathFollowsAPathDownAVeryDeepChain)
{
    constexpr int kDepth = 80000;
    GameObject* bottom = nullptr;
    GameObject& root = MakeChain(kDepth, bottom);
    // Three children of the bottom share the name "level". The first has only a "leaf", so a
    // search for "level/end" must give it up and go on; the second and third both have an "end",
    // and the earlier of them must win. Taking the first name that matches, without looking
    // further down, would end in the dead end.
    GameObject& deadEnd = MakeGameObject("level", bottom);
    GameObject& first = MakeGameObject("level", bottom);
    GameObject& second = MakeGameObject("level", bottom);
    MakeGameObject("leaf", &deadEnd);
    MakeGameObject("end", &first);
    MakeGameObject("end", &second);
    // The whole chain was made inactive, and path searches answer only active objects, so it is
    // switched on in one go after the last child is in place.
    root.SetActiveRecursively(true);

    std::string path = "root";
    // The root counts as one of the kDepth objects, so the path has "root" and 79999 times
    // "/level". One more would reach past the bottom to its children of the same name.
    for (int i = 1; i < kDepth; ++i)
        path += "/level";
    EXPECT_EQ(FindGameObjectByPath(path.c_str()), bottom->GetTransform());
    EXPECT_EQ(FindGameObjectByPath((path + "/level/end").c_str()), first.GetTransform()->GetChildren().front());
    // The root was not given to Keep, so it is destroyed here. This also takes the destroy down
    // the same 80000 levels as the search, with the extra children at the bottom.
    DestroyObjectWithChecks(&root, 0);
}

TEST_F(GameObjectUtilityTest, FindComponentInParentsTakesTheNearestGameObjectThatHasOne)
{
    GameObject& root = Active("root");
    GameObject& middle = Active("middle", &root);
    GameObject& leaf = Active("leaf", &middle);
    TracingBehaviour& atRoot = AddTracing<TracingBehaviour>(root, "root");

    // The leaf has no behaviour of its own, nor has the middle one yet, so the search climbs two
    // levels. Asking for Behaviour is answered with a TracingBehaviour: a derived class counts.
    // Once the middle object gets one, the nearer answer replaces the one at the root.
    EXPECT_EQ(leaf.FindComponentInParents(Behaviour::GetTypeInfo()), &atRoot);
    TracingBehaviour& atMiddle = AddTracing<TracingBehaviour>(middle, "middle");
    EXPECT_EQ(leaf.FindComponentInParents(TracingBehaviour::GetTypeInfo()), &atMiddle);
    EXPECT_EQ(middle.FindComponentInParents(TracingBehaviour::GetTypeInfo()), &atMiddle) << "the object itself first";
    EXPECT_EQ(leaf.FindComponentInParents(SilentComponent::GetTypeInfo()), nullptr);
    EXPECT_EQ(leaf.FindComponentOfExactClass(Behaviour::GetTypeInfo()), nullptr);
}

TEST_F(GameObjectUtilityTest, SceneCullingMaskComesFromTheTransformsSceneElseTheCurrentSceneElseAllBits)
{
    GameObject& root = Active("root");
    GameObject& child = Active("child", &root);
    // Made with NewObject alone, so it has no Transform to ask for a scene. Its mask can only come
    // from the current scene, or be all bits when there is none.
    GameObject& loose = Keep(*NewObject<GameObject>());
    EXPECT_EQ(child.GetSceneCullingMask(), ~uint64_t(0)) << "no scene at all";

    // Static, because the query lambda captures nothing and yet has to return its address, and
    // because the query stays installed until the fixture's destructor removes it, after the
    // locals of this test are gone.
    static Scene s_Current{ 1, 0x10 };
    SetCurrentSceneQuery([] { return &s_Current; });
    EXPECT_EQ(child.GetSceneCullingMask(), 0x10u);
    EXPECT_EQ(loose.GetSceneCullingMask(), 0x10u) << "without a Transform";

    // The mask uses the highest of the 64 bits, so a value cut to 32 bits on the way would come
    // out as 0 and fail. The child has no scene handle of its own at this point and must take the
    // one set on its root.
    Scene rootScene{ 2, 0x8000000000000000ull };
    root.GetTransform()->SetSceneHandle(&rootScene);
    EXPECT_EQ(child.GetSceneCullingMask(), 0x8000000000000000ull) << "the root's scene";

    Scene childScene{ 3, 0x3 };
    child.GetTransform()->SetSceneHandle(&childScene);
    EXPECT_EQ(child.GetSceneCullingMask(), 0x3u) << "the transform's own record first";
    // Both scenes are locals, while the root is kept and destroyed after the test body ends.
    // Without these resets the Transforms would hold pointers to scenes that no longer exist
    // during that destroy.
    child.GetTransform()->SetSceneHandle(nullptr);
    root.GetTransform()->SetSceneHandle(nullptr);
}

TEST_F(GameObjectUtilityTest, GameObjectsReportTheirComponentsAndComponentsTheirGameObject)
{
    // Collects the reported IDs in call order, without removing repeats. The four expected values
    // come from three calls: the game object reports its Transform and then its behaviour, the
    // behaviour reports its game object, and the detached component reports 0 because it has none.
    struct Recorder : GarbageCollector
    {
        void MarkReferenced(int32_t instanceID) override { ids.push_back(instanceID); }
        std::vector<int32_t> ids;
    };
    GameObject& owner = Active("owner");
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(owner, "b");
    SilentComponent* detached = NewObject<SilentComponent>();

    Recorder recorder;
    owner.ReportReferencedObjects(recorder);
    behaviour.ReportReferencedObjects(recorder);
    detached->ReportReferencedObjects(recorder);
    EXPECT_EQ(recorder.ids, (std::vector<int32_t>{ owner.GetTransform()->GetInstanceID(), behaviour.GetInstanceID(),
                                                   owner.GetInstanceID(), 0 }));
    Object::DestroyAndUnregister(detached);
}

TEST_F(GameObjectUtilityTest, DestroyingAGameObjectTakesItsSubtreeDeepestFirst)
{
    GameObject& root = MakeGameObject("root");
    GameObject& child = Active("child", &root);
    AddTracing<TracingBehaviour>(root, "R");
    AddTracing<TracingBehaviour>(child, "C");
    root.Activate();
    TestTrace().clear();
    // The IDs are read while the objects are alive, because after the destroy the references
    // dangle and only a lookup by ID can tell that an object is gone. The other destroy tests keep
    // IDs for the same reason.
    const int32_t ids[] = { root.GetInstanceID(), child.GetInstanceID(), child.GetTransform()->GetInstanceID() };

    DestroyObjectWithChecks(&root, 0);
    // The child finishes both its entries before the root starts, although the root's tracer was
    // attached first. So the order follows depth in the tree and not the order in which components
    // were added.
    EXPECT_EQ(TestTrace(), (Trace{ "C deactivate", "C leave", "R deactivate", "R leave" }));
    for (int32_t id : ids)
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
    // Null must be accepted and do nothing; a later test relies on it when it hands over a copy
    // that was not made.
    DestroyObjectWithChecks(nullptr, 0);
}

// As a damaged level can load: the child Transform names a game object that
// does not hold it, so destroying that object leaves the child under its parent.
TEST_F(GameObjectUtilityTest, DestroyingAParentDetachesAChildTransformItsGameObjectDoesNotHold)
{
    GameObject& root = MakeGameObject("root");
    GameObject& child = Active("child", &root);
    Transform* childTransform = child.GetTransform();
    GameObject& stranger = MakeGameObject("stranger");
    // Only the link from the Transform to its game object changes. The child still lists the
    // Transform as its component and the stranger does not, so the two directions now disagree.
    childTransform->SetGameObjectInternal(&stranger);

    DestroyObjectWithChecks(&root, 0);
    EXPECT_EQ(childTransform->GetParent(), nullptr);
    EXPECT_EQ(Object::IDToPointer(stranger.GetInstanceID()), &stranger) << "not in the destroyed subtree";
    EXPECT_EQ(Object::IDToPointer(child.GetInstanceID()), &child);
    // The child's own link is put back before it is destroyed, so that its Transform and game
    // object agree again. Neither object was kept by the fixture, so both are destroyed here.
    childTransform->SetGameObjectInternal(&child);
    DestroyObjectWithChecks(&child, 0);
    DestroyObjectWithChecks(&stranger, 0);
}

// The same damage with the named game object inside the destroyed subtree: the
// child Transform is detached all the same, and keeps no link to what went.
TEST_F(GameObjectUtilityTest, DestroyingAParentDetachesAChildTransformNamingAGameObjectDestroyedWithIt)
{
    // The child's Transform names the root itself, a sibling listed after the child, or one listed
    // before it. The position matters because the children are taken in order: the named object
    // may be handled before the child's Transform or after it, and neither order may leave the
    // child attached.
    enum Named { kTheParent, kASiblingAfterIt, kASiblingBeforeIt };
    for (const Named named : { kTheParent, kASiblingAfterIt, kASiblingBeforeIt })
    {
        GameObject& root = MakeGameObject("root");
        GameObject* siblingBefore = named == kASiblingBeforeIt ? &Active("sibling", &root) : nullptr;
        GameObject& child = Active("child", &root);
        GameObject* siblingAfter = named == kASiblingAfterIt ? &Active("sibling", &root) : nullptr;
        // Null in the first case, where no sibling is made and the Transform names the root. The
        // named values print as 0, 1 and 2 in a failure message, in the order of the enum.
        GameObject* sibling = siblingBefore != nullptr ? siblingBefore : siblingAfter;
        Transform* childTransform = child.GetTransform();
        childTransform->SetGameObjectInternal(sibling != nullptr ? sibling : &root);
        const int32_t rootID = root.GetInstanceID();
        const int32_t siblingID = sibling != nullptr ? sibling->GetInstanceID() : 0;

        DestroyObjectWithChecks(&root, 0);
        EXPECT_EQ(Object::IDToPointer(rootID), nullptr) << named;
        if (sibling != nullptr)
        {
            EXPECT_EQ(Object::IDToPointer(siblingID), nullptr) << named;
        }
        EXPECT_EQ(Object::IDToPointer(child.GetInstanceID()), &child) << named;
        EXPECT_EQ(childTransform->GetParent(), nullptr) << named;
        // The named object was freed with the tree, so the link has to be null. Had it kept the
        // old address, the next use of the Transform's game object would read freed memory.
        EXPECT_EQ(childTransform->GetGameObjectPtr(), nullptr) << named;
        childTransform->SetGameObjectInternal(&child);
        DestroyObjectWithChecks(&child, 0);
    }
}

// The same damage with two such children naming one stranger, which the
// scene manager, told of the first child's detach, destroys: a script told of
// that moves an object whose pass runs into the stranger's tree, so the
// stranger stays, being destroyed, until the pass ends. The second child's
// detach is refused then; the parent's own removal still makes it a root.
TEST_F(GameObjectUtilityTest, DestroyingAParentDetachesEveryChildTransformWhoseDetachIsRefused)
{
    // The callbacks look objects up by ID when they run rather than hold references, because an
    // earlier callback in the chain may already have destroyed what they want to use.
    static int32_t s_RootID, s_StrangerID, s_WalkerID, s_KeeperID;
    GameObject& walker = MakeGameObject("walker");
    walker.Activate();
    AddTracing<TracingBehaviour>(walker, "destroyer").onDeactivate = [](TracingBehaviour&) {
        DestroyObjectWithChecks(FindLiveGameObject(s_RootID), 0);
    };
    GameObject& root = MakeGameObject("root");
    GameObject& first = MakeGameObject("first", &root);
    GameObject& second = MakeGameObject("second", &root);
    GameObject& stranger = MakeGameObject("stranger");
    GameObject& keeper = MakeGameObject("keeper", &stranger);
    // Runs when the stranger is told of its destroy, and puts the walker under the stranger's own
    // child. The walker is still in its deactivation pass then, so freeing the stranger's tree at
    // once would free the object whose pass is on the call stack.
    AddTracing<TracingBehaviour>(stranger, "mover").onBeforeRemove = [](TracingBehaviour&) {
        FindLiveGameObject(s_WalkerID)->GetTransform()->SetParent(FindLiveGameObject(s_KeeperID)->GetTransform());
    };
    Transform* firstTransform = first.GetTransform();
    Transform* secondTransform = second.GetTransform();
    firstTransform->SetGameObjectInternal(&stranger);
    secondTransform->SetGameObjectInternal(&stranger);
    s_RootID = root.GetInstanceID();
    s_StrangerID = stranger.GetInstanceID();
    s_WalkerID = walker.GetInstanceID();
    s_KeeperID = keeper.GetInstanceID();
    static bool s_Told;
    s_Told = false;
    SceneMembershipHooks& hooks = GetSceneMembershipHooks();
    // A full copy, put back right after the deactivation, so the hook set here sees none of the
    // moves made by the cleanup or by later tests.
    const SceneMembershipHooks saved = hooks;
    // The flag is set before the nested destroy starts. That destroy moves Transforms itself, the
    // walker's for one, and would otherwise enter the hook's destroy a second time. It is also
    // reset by hand before the test, since a static keeps its value between runs.
    hooks.transformMoved = [](Transform&, Scene*, bool) {
        if (!std::exchange(s_Told, true))
            DestroyObjectWithChecks(FindLiveGameObject(s_StrangerID), 0);
    };
    LogCapture log;

    // Starts the whole chain: the walker's script destroys the root, the first child's detach
    // calls the hook, the hook destroys the stranger, and the stranger's script pulls the walker
    // into its tree. The root can go at once; the stranger and the walker can go only after this
    // call has finished its pass.
    walker.Deactivate(0);
    hooks = saved;
    EXPECT_EQ(FindLiveObject(s_RootID), nullptr);
    EXPECT_EQ(FindLiveObject(s_StrangerID), nullptr);
    EXPECT_EQ(FindLiveObject(s_WalkerID), nullptr) << "gone with the stranger once its pass ended";
    EXPECT_EQ(firstTransform->GetParent(), nullptr);
    EXPECT_EQ(secondTransform->GetParent(), nullptr);
    // The two children survived because their Transforms named another object. Their links are
    // restored before each is destroyed on its own, since neither belongs to a tree the fixture
    // holds.
    firstTransform->SetGameObjectInternal(&first);
    secondTransform->SetGameObjectInternal(&second);
    DestroyObjectWithChecks(&first, 0);
    DestroyObjectWithChecks(&second, 0);
}

// Told of the destroy, a script may add children to a parent of the subtree
// (a copy placed under it) or take one out: every object still in the subtree
// is told once before anything goes, and one taken out is not touched.
TEST_F(GameObjectUtilityTest, DestroyingAGameObjectTellsWhatIsInItsSubtreeAsScriptsChangeIt)
{
    // The lambda on the tracer cannot capture the current case, so the action goes through this
    // static, set anew at the start of each round. The member of the same name in the table is
    // only its source.
    static void (*change)(TracingBehaviour& first) = nullptr;
    // The copy a parent being destroyed refuses stands on its own, to be freed.
    static Object* s_Copy = nullptr;
    const struct
    {
        const char* how;
        void (*change)(TracingBehaviour& first);
        bool secondStays;
    } cases[] = {
        { "a copy placed under the parent",
          [](TracingBehaviour& first) {
              // In this case peerID is the source's ID, and the parent of "first" is the root
              // being destroyed. The clone is kept in a static because, refused as a child there,
              // it does not go with the tree, and nobody else would free it.
              s_Copy = CloneObjectWithParent(*Object::IDToPointer(first.peerID), *first.GetGameObjectPtr()->GetTransform()->GetParent(), false);
          },
          false },
        { "the next sibling moved out",
          [](TracingBehaviour& first) { static_cast<GameObject*>(Object::IDToPointer(first.peerID))->GetTransform()->SetParent(nullptr); },
          true },
    };
    for (const auto& c : cases)
    {
        change = c.change;
        GameObject& source = Active("source");
        GameObject& root = MakeGameObject("root");
        GameObject& first = Active("first", &root);
        GameObject& second = Active("second", &root);
        root.Activate();
        for (GameObject* gameObject : { &root, &first, &second })
        {
            TracingBehaviour& tracer = AddTracing<TracingBehaviour>(*gameObject, gameObject->GetName());
            tracer.onBeforeRemove = [](TracingBehaviour& self) {
                TestTrace().push_back(self.name + " told");
                if (self.name == "first")
                    change(self);
            };
        }
        // Index 0 is the Transform, so index 1 is the tracer just added. Its peer is what the
        // action works on: the sibling to move out when the second child stays, else the source to
        // copy.
        static_cast<TracingBehaviour*>(first.ComponentAt(1))->peerID = c.secondStays ? second.GetInstanceID() : source.GetInstanceID();
        const int32_t rootID = root.GetInstanceID();
        const int32_t secondID = second.GetInstanceID();
        TestTrace().clear();

        DestroyObjectWithChecks(&root, 0);
        Trace told;
        for (const std::string& entry : TestTrace())
        {
            if (entry.ends_with(" told"))
                told.push_back(entry);
        }
        // Moved out before its turn, the second child must not be told. In the copy case it is
        // told as usual, and the copy adds no entry. Only entries ending in " told" are compared,
        // since the deactivation writes others in between.
        EXPECT_EQ(told, c.secondStays ? (Trace{ "root told", "first told" }) : (Trace{ "root told", "first told", "second told" })) << c.how;
        EXPECT_EQ(Object::IDToPointer(rootID), nullptr) << c.how;
        ASSERT_EQ(Object::IDToPointer(secondID) != nullptr, c.secondStays) << c.how;
        if (c.secondStays)
        {
            EXPECT_EQ(second.GetActivationPhase(), 0) << c.how << ": not being destroyed";
            DestroyObjectWithChecks(&second, 0);
            EXPECT_EQ(Object::IDToPointer(secondID), nullptr) << c.how;
        }
        // Takes the copy and empties the static in one step, so the next round does not see a
        // freed pointer. In the second case there is no copy and null is passed.
        DestroyObjectWithChecks(std::exchange(s_Copy, nullptr), 0);
    }
}

// A script told of the destroy may reorder the children around its own object:
// each child is still told once, the one moved before it too.
TEST_F(GameObjectUtilityTest, DestroyingAGameObjectTellsEveryChildWhenAScriptReordersThem)
{
    static Transform* s_First;
    static Transform* s_Last;
    GameObject& root = MakeGameObject("root");
    GameObject& first = Active("first", &root);
    GameObject& middle = Active("middle", &root);
    GameObject& last = Active("last", &root);
    root.Activate();
    s_First = first.GetTransform();
    s_Last = last.GetTransform();
    for (GameObject* gameObject : { &root, &first, &middle, &last })
    {
        TracingBehaviour& tracer = AddTracing<TracingBehaviour>(*gameObject, gameObject->GetName());
        tracer.onBeforeRemove = [](TracingBehaviour& self) {
            TestTrace().push_back(self.name + " told");
            if (self.name != "middle")
                return;
            // The children start as first, middle, last. Moving "last" to index 0 gives last,
            // first, middle; moving "first" to index 2 gives last, middle, first. "middle" stays
            // at index 1, so a walk that simply went on to index 2 would tell "first" twice and
            // miss "last", which now stands before it.
            s_Last->SetSiblingIndex(0);
            s_First->SetSiblingIndex(2);
        };
    }
    const int32_t lastID = last.GetInstanceID();
    TestTrace().clear();

    DestroyObjectWithChecks(&root, 0);
    Trace told;
    std::copy_if(TestTrace().begin(), TestTrace().end(), std::back_inserter(told), [](const std::string& entry) { return entry.ends_with(" told"); });
    EXPECT_EQ(told, (Trace{ "root told", "first told", "middle told", "last told" }));
    EXPECT_EQ(Object::IDToPointer(lastID), nullptr);
}

// Told of the destroy, a script of the destroyed object, of one below it or of
// one another script destroyed meanwhile may destroy an ancestor at once:
// everything goes with that ancestor, every component of it is told once (also
// those after the script and on objects not reached yet), and the first
// destroy touches nothing it freed.
TEST_F(GameObjectUtilityTest, AScriptToldOfTheDestroyMayDestroyAnAncestor)
{
    // Says whose script destroys the ancestor. With kOther it takes two steps: a "starter" on the
    // destroyed object destroys its sibling "other", and the script on that one destroys the
    // ancestor, so three destroys are nested when the ancestor's begins.
    enum Member { kDestroyed, kFirst, kOther };
    const struct
    {
        const char* how;
        Member reacting;
    } cases[] = {
        { "the destroyed object's script", kDestroyed },
        { "its first child's script", kFirst },
        { "the script of a sibling destroyed by its script", kOther },
    };
    for (const auto& c : cases)
    {
        GameObject& ancestor = MakeGameObject("ancestor");
        GameObject& destroyed = MakeGameObject("destroyed", &ancestor);
        GameObject& first = MakeGameObject("first", &destroyed);
        GameObject& second = MakeGameObject("second", &destroyed);
        GameObject& other = MakeGameObject("other", &ancestor);
        ancestor.Activate();
        const int32_t ids[] = { ancestor.GetInstanceID(), destroyed.GetInstanceID(), first.GetInstanceID(), second.GetInstanceID(),
                                other.GetInstanceID() };
        const auto tell = [](TracingBehaviour& self) { TestTrace().push_back(self.name + " told"); };
        const auto tellAndDestroyPeer = [](TracingBehaviour& self) {
            TestTrace().push_back(self.name + " told");
            DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0);
        };
        // Kept in alphabetical order, because the recorded entries are sorted before the
        // comparison: the order of telling differs between the cases, and only who was told and
        // how often is checked. "starter told" sorts after "sibling told", so it can be added at
        // the end.
        Trace expected{ "after told", "ancestor told", "reacting told", "sibling told" };
        if (c.reacting == kOther)
        {
            TracingBehaviour& starter = AddTracing<TracingBehaviour>(destroyed, "starter");
            starter.peerID = other.GetInstanceID();
            starter.onBeforeRemove = tellAndDestroyPeer;
            expected.push_back("starter told");
        }
        GameObject& holder = c.reacting == kDestroyed ? destroyed : c.reacting == kFirst ? first : other;
        TracingBehaviour& reacting = AddTracing<TracingBehaviour>(holder, "reacting");
        reacting.peerID = ancestor.GetInstanceID();
        reacting.onBeforeRemove = tellAndDestroyPeer;
        // Attached after the reacting script on the same object, so its turn comes when that
        // script has already destroyed the ancestor. It must still be told, and just once,
        // although two destroys now cover its game object.
        AddTracing<TracingBehaviour>(holder, "after").onBeforeRemove = tell;
        AddTracing<TracingBehaviour>(second, "sibling").onBeforeRemove = tell;
        AddTracing<TracingBehaviour>(ancestor, "ancestor").onBeforeRemove = tell;
        TestTrace().clear();

        DestroyObjectWithChecks(&destroyed, 0);
        Trace told;
        for (const std::string& entry : TestTrace())
        {
            if (entry.ends_with(" told"))
                told.push_back(entry);
        }
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, expected) << c.how;
        for (int32_t id : ids)
            EXPECT_EQ(Object::IDToPointer(id), nullptr) << c.how;
    }
}

// Told of its destroy, a script of a deep object moves part of the tree and
// destroys another object: a destroy that would free what is still being told
// (an ancestor's) waits for the told destroy to end, any other goes at once.
// The answer follows the tree as it is then, with or without hierarchies; an
// ancestor above a parent Transform its game object does not hold is none.
TEST_F(GameObjectUtilityTest, ADestroyWhileAnObjectIsToldWaitsExactlyWhenItWouldFreeThatObject)
{
    // Each case chooses which trees get a hierarchy, moves the parent of the told object or leaves
    // it, and then destroys one target. The expected answer depends only on whether the target is
    // above the told object after the move: with the parent moved under the sibling, destroying
    // the sibling waits, while the branch it left goes at once.
    enum Hierarchies { kNone, kTree, kOtherOnly, kBoth };
    enum Move { kStay, kUnderFirst, kUnderSibling, kUnderOther, kToRoot };
    // The order has to match the targets array further down, which is indexed by these values.
    // kTargets is the number of entries and gives the array its size, so a new target goes before
    // it.
    enum Target { kRoot, kFirst, kBranch, kParent, kEarlier, kSibling, kOther, kBare, kTargets };
    struct Case
    {
        const char* how;
        Hierarchies hierarchies;
        bool branchUnheld;
        Move move;
        Target target;
        bool waits;
    } cases[] = {
        { "no hierarchy: the parent", kNone, false, kStay, kParent, true },
        { "no hierarchy: the root", kNone, false, kStay, kRoot, true },
        { "no hierarchy: an earlier sibling", kNone, false, kStay, kEarlier, false },
        { "no hierarchy: a later branch", kNone, false, kStay, kSibling, false },
        { "no hierarchy: another tree", kNone, false, kStay, kOther, false },
        { "no hierarchy: a game object without a Transform", kNone, false, kStay, kBare, false },
        { "hierarchy: the parent", kTree, false, kStay, kParent, true },
        { "hierarchy: the branch", kTree, false, kStay, kBranch, true },
        { "hierarchy: the root", kTree, false, kStay, kRoot, true },
        { "hierarchy: an earlier sibling, its range ending just before", kTree, false, kStay, kEarlier, false },
        { "hierarchy: an earlier branch", kTree, false, kStay, kFirst, false },
        { "hierarchy: a later branch", kTree, false, kStay, kSibling, false },
        { "hierarchy: another tree without one", kTree, false, kStay, kOther, false },
        { "hierarchy: a game object without a Transform", kTree, false, kStay, kBare, false },
        { "hierarchies: another tree with its own", kBoth, false, kStay, kOther, false },
        { "only the other tree's hierarchy: that tree", kOtherOnly, false, kStay, kOther, false },
        { "only the other tree's hierarchy: the root", kOtherOnly, false, kStay, kRoot, true },
        { "no hierarchy: the root above a branch whose Transform names a stranger", kNone, true, kStay, kRoot, false },
        { "no hierarchy: the parent below such a branch", kNone, true, kStay, kParent, true },
        { "hierarchy: the root above a branch whose Transform names a stranger", kTree, true, kStay, kRoot, false },
        { "hierarchy: the parent below such a branch", kTree, true, kStay, kParent, true },
        { "no hierarchy: the later branch the parent moved under", kNone, false, kUnderSibling, kSibling, true },
        { "no hierarchy: the branch the parent left", kNone, false, kUnderSibling, kBranch, false },
        { "hierarchy: the later branch the parent moved under", kTree, false, kUnderSibling, kSibling, true },
        { "hierarchy: the earlier branch the parent moved under", kTree, false, kUnderFirst, kFirst, true },
        { "hierarchy: the branch the parent left for a later one", kTree, false, kUnderSibling, kBranch, false },
        { "hierarchy: the branch the parent left for an earlier one", kTree, false, kUnderFirst, kBranch, false },
        { "hierarchy: the root, still above the moved parent", kTree, false, kUnderFirst, kRoot, true },
        { "no hierarchy: the other tree the parent moved into", kNone, false, kUnderOther, kOther, true },
        { "hierarchy: the other tree the parent moved into", kTree, false, kUnderOther, kOther, true },
        { "hierarchy: the root of the tree the parent left", kTree, false, kUnderOther, kRoot, false },
        { "hierarchies: the other tree the parent moved into", kBoth, false, kUnderOther, kOther, true },
        { "hierarchy: the root the parent left as a root", kTree, false, kToRoot, kRoot, false },
        { "hierarchy: the parent made a root", kTree, false, kToRoot, kParent, true },
    };
    static Move s_Move;
    static int32_t s_TargetID, s_ParentID, s_FirstID, s_SiblingID, s_OtherID;
    static bool s_Waited;
    for (const Case& c : cases)
    {
        // root: first (firstChild), branch (parent (earlier, told)), sibling; other; bare; stranger.
        GameObject& root = MakeGameObject("root");
        GameObject& first = MakeGameObject("first", &root);
        MakeGameObject("firstChild", &first);
        GameObject& branch = MakeGameObject("branch", &root);
        GameObject& parent = MakeGameObject("parent", &branch);
        GameObject& earlier = MakeGameObject("earlier", &parent);
        GameObject& told = MakeGameObject("told", &parent);
        GameObject& sibling = MakeGameObject("sibling", &root);
        GameObject& other = MakeGameObject("other");
        // Created without MakeGameObject so that it has no Transform. It therefore has no place in
        // a tree and cannot be an ancestor of anything, and its destroy must go through at once.
        // Reset is called by hand here.
        GameObject& bare = *NewObject<GameObject>();
        bare.Reset();
        GameObject& stranger = MakeGameObject("stranger");
        if (c.hierarchies == kTree || c.hierarchies == kBoth)
            root.GetTransform()->EnsureHierarchy();
        if (c.hierarchies == kOtherOnly || c.hierarchies == kBoth)
            other.GetTransform()->EnsureHierarchy();
        // Breaks the link between the branch and its Transform. Destroying the root then detaches
        // the branch instead of taking it along, so the told object below would not be freed and
        // the root need not wait. The parent below the break still holds the told object and still
        // has to.
        if (c.branchUnheld)
            branch.GetTransform()->SetGameObjectInternal(&stranger);
        GameObject* const targets[kTargets] = { &root, &first, &branch, &parent, &earlier, &sibling, &other, &bare };
        // Holds what may be left after a case. "earlier" and "firstChild" are missing because they
        // go with their parents, and the told object is checked on its own. Index 2 is the branch,
        // which the cleanup below depends on.
        const std::vector<int32_t> ids = { root.GetInstanceID(),    first.GetInstanceID(), branch.GetInstanceID(), parent.GetInstanceID(),
                                           sibling.GetInstanceID(), other.GetInstanceID(), bare.GetInstanceID(),   stranger.GetInstanceID() };
        s_Move = c.move;
        s_TargetID = targets[c.target]->GetInstanceID();
        s_ParentID = parent.GetInstanceID();
        s_FirstID = first.GetInstanceID();
        s_SiblingID = sibling.GetInstanceID();
        s_OtherID = other.GetInstanceID();
        s_Waited = false;
        AddTracing<TracingBehaviour>(told, "told").onBeforeRemove = [](TracingBehaviour&) {
            Transform* moved = FindLiveGameObject(s_ParentID)->GetTransform();
            // For the moves that need no new parent this falls through to the other tree's ID,
            // which is then not used. Only the three "under" moves read it.
            const int32_t newParentID = s_Move == kUnderFirst ? s_FirstID : s_Move == kUnderSibling ? s_SiblingID : s_OtherID;
            if (s_Move == kToRoot)
            {
                EXPECT_TRUE(moved->SetParent(nullptr));
            }
            else if (s_Move != kStay)
            {
                EXPECT_TRUE(moved->SetParent(FindLiveGameObject(newParentID)->GetTransform()));
            }
            DestroyObjectWithChecks(FindLiveGameObject(s_TargetID), 0);
            // Measured directly after the destroy, while the told object is still inside its
            // notice. A target still alive at this point was put off; the check after the outer
            // destroy then makes sure that it was not forgotten.
            s_Waited = FindLiveObject(s_TargetID) != nullptr;
        };
        const int32_t toldID = told.GetInstanceID();

        DestroyObjectWithChecks(&told, 0);
        EXPECT_EQ(s_Waited, c.waits) << c.how;
        EXPECT_EQ(FindLiveObject(toldID), nullptr) << c.how;
        EXPECT_EQ(FindLiveObject(s_TargetID), nullptr) << c.how << ": destroyed in the end";
        // A branch that outlived the root still names the stranger. Its own link is put back
        // first, since a destroy of the branch would otherwise leave its Transform and the objects
        // below it behind.
        if (GameObject* branchLeft = FindLiveGameObject(ids[2]); branchLeft != nullptr && c.branchUnheld)
            branchLeft->GetTransform()->SetGameObjectInternal(branchLeft);
        // Which objects are left differs from case to case, and each destroy in this loop can take
        // later entries with it. Looking each ID up again right before use skips the ones already
        // gone.
        for (int32_t id : ids)
        {
            if (GameObject* left = FindLiveGameObject(id))
                DestroyObjectWithChecks(left, 0);
        }
    }
}

// Told of the destroy, a script may run an activation pass over the object
// (through its parent or itself) and then destroy it again: the object is
// still being destroyed, so the second destroy does nothing.
TEST_F(GameObjectUtilityTest, AnActivationPassDuringTheDestroyKeepsTheObjectBeingDestroyed)
{
    static void (*pass)(GameObject& parent, GameObject& child) = nullptr;
    const struct
    {
        const char* how;
        void (*pass)(GameObject& parent, GameObject& child);
    } cases[] = {
        { "parent deactivated", [](GameObject& parent, GameObject&) { parent.SetActive(false); } },
        { "parent activated recursively", [](GameObject& parent, GameObject&) { parent.SetActiveRecursively(true); } },
        { "child deactivated recursively", [](GameObject&, GameObject& child) { child.SetActiveRecursively(false); } },
    };
    for (const auto& c : cases)
    {
        pass = c.pass;
        GameObject& parent = Active("parent");
        GameObject& child = Active("child", &parent);
        TracingBehaviour& tracer = AddTracing<TracingBehaviour>(child, "child");
        tracer.peerID = parent.GetInstanceID();
        // The pass walks over an object whose destroy is under way and could overwrite its
        // activation state. The check that follows makes sure the being-destroyed bit is still
        // set, and the second destroy relies on that bit: without it the object would be told
        // again and freed under the first destroy.
        tracer.onBeforeRemove = [](TracingBehaviour& self) {
            TestTrace().push_back("child told");
            GameObject& gameObject = *self.GetGameObjectPtr();
            pass(*dynamic_instanceID_cast<GameObject>(self.peerID), gameObject);
            EXPECT_NE(gameObject.GetActivationPhase() & GameObject::kBeingDestroyed, 0);
            DestroyObjectWithChecks(&gameObject, 0);
        };
        const int32_t childID = child.GetInstanceID();
        TestTrace().clear();

        DestroyObjectWithChecks(&child, 0);
        EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), "child told"), 1) << c.how;
        EXPECT_EQ(Object::IDToPointer(childID), nullptr) << c.how;
        EXPECT_EQ(parent.GetTransform()->GetChildCount(), 0) << c.how;
    }
}

// A script of the object being deactivated destroys another tree, whose
// scripts move the deactivated object into that tree before it goes (when
// disabled, or when told of the destroy): it goes with the tree, once its
// pass has ended, not under the pass. The mover told of the destroy may also
// destroy an ancestor of the tree: that destroy waits with the tree instead of
// being refused.
TEST_F(GameObjectUtilityTest, AnObjectMovedIntoADestroyedTreeDuringItsPassGoesWithItOnceThePassEnds)
{
    static int32_t s_MovedID, s_DestroyedID, s_NewParentID, s_AncestorID;
    // Shared by two hooks, one run when the mover is disabled and one when it is told of the
    // destroy. An s_AncestorID of 0 means the case has no ancestor, so only the move is done.
    const auto moveIntoTree = [](TracingBehaviour&) {
        dynamic_instanceID_cast<GameObject>(s_MovedID)->GetTransform()->SetParent(
            dynamic_instanceID_cast<GameObject>(s_NewParentID)->GetTransform());
        if (s_AncestorID != 0)
            DestroyObjectWithChecks(dynamic_instanceID_cast<GameObject>(s_AncestorID), 0);
    };
    struct Case
    {
        const char* when;
        bool moverFirst;
        bool onDisable;
        bool underAncestor;
    } cases[] = {
        { "disabled", false, true, false },
        { "told of the destroy", true, false, false },
        { "told of the destroy, ancestor destroyed too", true, false, true },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        GameObject& moved = MakeGameObject("moved");
        moved.Activate();
        TracingBehaviour& destroyer = AddTracing<TracingBehaviour>(moved, "destroyer");
        destroyer.onDeactivate = [](TracingBehaviour&) { DestroyObjectWithChecks(dynamic_instanceID_cast<GameObject>(s_DestroyedID), 0); };
        GameObject* ancestor = c.underAncestor ? &MakeGameObject("ancestor") : nullptr;
        if (ancestor != nullptr)
        {
            ancestor->Activate();
        }
        s_AncestorID = ancestor != nullptr ? ancestor->GetInstanceID() : 0;
        GameObject& destroyed = MakeGameObject("destroyed", ancestor);
        destroyed.Activate();
        // The order of the two children decides whether the mover acts before or after the new
        // parent has been reached. In the first case the new parent comes first; in the other two
        // the mover does.
        GameObject* first = &Active(c.moverFirst ? "mover" : "new parent", &destroyed);
        GameObject* second = &Active(c.moverFirst ? "new parent" : "mover", &destroyed);
        GameObject& mover = c.moverFirst ? *first : *second;
        // The conditional picks which hook of the same component receives the function, so one
        // line covers both moments. The hook not chosen stays as it was.
        TracingBehaviour& moving = AddTracing<TracingBehaviour>(mover, "mover");
        (c.onDisable ? moving.onDeactivate : moving.onBeforeRemove) = moveIntoTree;
        s_MovedID = moved.GetInstanceID();
        s_DestroyedID = destroyed.GetInstanceID();
        s_NewParentID = (c.moverFirst ? *second : *first).GetInstanceID();
        TestTrace().clear();

        // The deactivation of "moved" runs its destroyer, which destroys the other tree, whose
        // mover places "moved" inside it. That tree now contains the object whose pass is still on
        // the stack, so it must outlive this pass. When the call returns, the tree and the moved
        // object must both be gone.
        moved.Deactivate(0);
        EXPECT_EQ(Object::IDToPointer(s_DestroyedID), nullptr) << c.when;
        EXPECT_EQ(Object::IDToPointer(s_NewParentID), nullptr) << c.when;
        EXPECT_EQ(Object::IDToPointer(s_MovedID), nullptr) << c.when;
        // The object is deactivated by the pass and then destroyed with the tree. Its script must
        // hear of one disable for both, not a second one from the destroy.
        EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), "destroyer deactivate"), 1) << c.when;
        const std::vector<std::string> messages = Messages(log);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Cannot destroy GameObject while it is being activated or deactivated."), 0)
            << c.when;
        // Reached only when the test has already gone wrong. It reports the failure and still
        // destroys the ancestor, so that an object left over does not disturb the tests that
        // follow.
        if (GameObject* left = dynamic_instanceID_cast<GameObject>(s_AncestorID))
        {
            ADD_FAILURE() << c.when << ": the ancestor was left";
            DestroyGameObjectTree(*left);
        }
    }
}

// A component whose deactivation throws passes the throw on once the pass is
// done: the components after it are disabled, the tree walked can be
// activated and destroyed again, and a destroy that waits for a later pass
// to end is done when it ends.
TEST_F(GameObjectUtilityTest, ADeactivationThatThrowsEndsItsPassSoundly)
{
    LogCapture log;
    GameObject& parent = MakeGameObject("parent");
    GameObject& child = Active("child", &parent);
    parent.Activate();
    // Attached before "O", so the throw comes while "O" still waits for its own disable. An
    // exception that left the pass at once would leave "O" enabled on an inactive object and the
    // pass half done.
    TracingBehaviour& thrower = AddTracing<TracingBehaviour>(child, "T");
    AddTracing<TracingBehaviour>(child, "O");
    static bool s_Throw;
    s_Throw = true;
    thrower.onDeactivate = [](TracingBehaviour&) {
        if (std::exchange(s_Throw, false))
            throw std::runtime_error("disable failed");
    };
    const int32_t childID = child.GetInstanceID();
    TestTrace().clear();

    EXPECT_THROW(parent.Deactivate(0), std::runtime_error);
    EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), "O deactivate"), 1);
    EXPECT_FALSE(child.IsActiveInHierarchy());
    // Activating and then destroying the same tree shows that the throw left no object marked as
    // being walked. Such a mark would make the destroy be refused with a log message, which the
    // count of 0 below rules out. The script does not throw again, as its flag was cleared the
    // first time.
    parent.Activate();
    EXPECT_TRUE(child.IsActiveInHierarchy());
    DestroyObjectWithChecks(&parent, 0);
    EXPECT_EQ(Object::IDToPointer(childID), nullptr);
    EXPECT_EQ(log.Count("being activated or deactivated"), 0);

    // Disabled, one destroys a tree whose script moves the first into it.
    GameObject& moved = MakeGameObject("moved");
    GameObject& doomed = MakeGameObject("doomed");
    moved.Activate();
    doomed.Activate();
    GameObject& moving = Active("moving", &doomed);
    GameObject& newParent = Active("new parent", &doomed);
    TracingBehaviour& destroyer = AddTracing<TracingBehaviour>(moved, "D");
    destroyer.peerID = doomed.GetInstanceID();
    destroyer.onDeactivate = [](TracingBehaviour& self) { DestroyObjectWithChecks(dynamic_instanceID_cast<GameObject>(self.peerID), 0); };
    TracingBehaviour& mover = AddTracing<TracingBehaviour>(moving, "M");
    mover.peerID = moved.GetInstanceID();
    static int32_t s_NewParentID;
    s_NewParentID = newParent.GetInstanceID();
    mover.onBeforeRemove = [](TracingBehaviour& self) {
        dynamic_instanceID_cast<GameObject>(self.peerID)->GetTransform()->SetParent(
            dynamic_instanceID_cast<GameObject>(s_NewParentID)->GetTransform());
    };
    const int32_t ids[] = { moved.GetInstanceID(), doomed.GetInstanceID(), s_NewParentID };
    // "moved" is in its pass when D destroys "doomed", and M then moves "moved" below "new
    // parent". The destroy has to wait for this pass to end. All three being gone shows that the
    // earlier throw left nothing behind that would hold a waiting destroy back for good.
    moved.Deactivate(0);
    for (int32_t id : ids)
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
}

// A script disabled for the destroy may activate the parent recursively: the
// object, flagged active again, is walked again once its pass ends, and a
// script enabled there may destroy it or its parent at once. The destroy that
// deactivated it then has nothing left to take.
TEST_F(GameObjectUtilityTest, AGameObjectDestroyedWhileItsDeactivationForTheDestroyEndsIsLeftAlone)
{
    static int32_t s_DestroyedOnJoinID;
    const struct
    {
        const char* destroyed;
        bool parent;
    } cases[] = {
        { "the object itself", false },
        { "its parent", true },
    };
    for (const auto& c : cases)
    {
        // Made with MakeGameObject and not with Active, because the second case destroys the
        // parent and the fixture must not hold a pointer to it. The test destroys whatever is left
        // itself.
        GameObject& parent = MakeGameObject("parent");
        parent.Activate();
        GameObject& child = Active("child", &parent);
        TracingBehaviour& tracer = AddTracing<TracingBehaviour>(child, "child");
        tracer.peerID = parent.GetInstanceID();
        tracer.onDeactivate = [](TracingBehaviour& self) {
            // The hook removes itself before it activates the parent. The object is disabled a
            // second time later on, and with the hook still in place that would wake everything
            // again and never come to an end.
            self.onDeactivate = nullptr;
            dynamic_instanceID_cast<GameObject>(self.peerID)->SetActiveRecursively(true);
        };
        // Set after AddTracing, which has already registered the behaviour because its object is
        // active. The hook therefore runs on the next join, the one caused by the activation from
        // within the destroy, and not during setup.
        tracer.onJoin = [](TracingBehaviour&) { DestroyObjectWithChecks(Object::IDToPointer(s_DestroyedOnJoinID), 0); };
        const int32_t parentID = parent.GetInstanceID();
        const int32_t childID = child.GetInstanceID();
        s_DestroyedOnJoinID = c.parent ? parentID : childID;
        TestTrace().clear();

        DestroyObjectWithChecks(&child, 0);
        EXPECT_EQ(Object::IDToPointer(childID), nullptr) << c.destroyed;
        GameObject* left = dynamic_instanceID_cast<GameObject>(parentID);
        EXPECT_EQ(left == nullptr, c.parent) << c.destroyed;
        if (left != nullptr)
            DestroyGameObjectTree(*left);
    }
}

// A script disabled for the destroy may activate the parent recursively and
// leave the object be: what that woke hears it is disabled before it goes.
TEST_F(GameObjectUtilityTest, ScriptsWokenAgainDuringTheDestroysDeactivationAreDisabledBeforeTheyGo)
{
    GameObject& parent = Active("parent");
    GameObject& child = Active("child", &parent);
    GameObject& grandchild = Active("grandchild", &child);
    TracingBehaviour& waker = AddTracing<TracingBehaviour>(child, "C");
    AddTracing<TracingBehaviour>(grandchild, "G");
    waker.peerID = parent.GetInstanceID();
    waker.onDeactivate = [](TracingBehaviour& self) {
        self.onDeactivate = nullptr;
        dynamic_instanceID_cast<GameObject>(self.peerID)->SetActiveRecursively(true);
    };
    TestTrace().clear();

    DestroyObjectWithChecks(&child, 0);
    // The first join falls before the trace is cleared, so the one join counted is the wake from
    // inside the deactivation. Two leaves belong to it: one that ended the state from setup and
    // one that ends the wake. A single leave would mean the script was freed while still enabled.
    // "G" is checked too, since the activation is recursive.
    for (const char* name : { "C", "G" })
    {
        const Trace& trace = TestTrace();
        const std::string join = std::string(name) + " join";
        const std::string leave = std::string(name) + " leave";
        const auto joins = std::count(trace.begin(), trace.end(), join);
        EXPECT_EQ(joins, 1) << name;
        EXPECT_EQ(std::count(trace.begin(), trace.end(), leave), joins + 1) << name;
    }
}

// Disabled once more for that, a script may destroy the parent: the parent
// goes once the object has.
TEST_F(GameObjectUtilityTest, AParentDestroyedByAScriptDisabledAgainForTheDestroyGoesAfterIt)
{
    static int s_Leaves;
    s_Leaves = 0;
    GameObject& parent = MakeGameObject("parent");
    parent.Activate();
    GameObject& child = Active("child", &parent);
    TracingBehaviour& waker = AddTracing<TracingBehaviour>(child, "C");
    waker.peerID = parent.GetInstanceID();
    waker.onDeactivate = [](TracingBehaviour& self) {
        self.onDeactivate = nullptr;
        dynamic_instanceID_cast<GameObject>(self.peerID)->SetActiveRecursively(true);
    };
    // The first leave comes from the destroy's own deactivation, the second after the parent's
    // activation has woken the script again. Only the second destroys the parent, at a time when
    // the child below it is still being destroyed, so the parent has to wait for it.
    waker.onLeave = [](TracingBehaviour& self) {
        if (++s_Leaves == 2)
            DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0);
    };
    const int32_t parentID = parent.GetInstanceID();

    LogCapture log;
    DestroyObjectWithChecks(&child, 0);
    EXPECT_EQ(s_Leaves, 2);
    // The message after << is evaluated only when the expectation fails, so entries()[0] is not
    // read from an empty list.
    EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
    GameObject* left = dynamic_instanceID_cast<GameObject>(parentID);
    EXPECT_EQ(left, nullptr);
    if (left != nullptr)
        DestroyGameObjectTree(*left);
}

TEST_F(GameObjectUtilityTest, DestroyRulesRefuseActivationPassesAndLoneTransforms)
{
    GameObject& gameObject = Active("object");
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, "B");
    // The script destroys the very object whose pass is calling it. Unlike an object that another
    // tree takes with it, this is refused with a message, and the object stays, inactive.
    behaviour.onDeactivate = [](TracingBehaviour& self) { DestroyObjectWithChecks(self.GetGameObjectPtr(), 0); };
    LogCapture log;
    gameObject.Deactivate(0);
    EXPECT_EQ(Messages(log), (std::vector<std::string>{ "Cannot destroy GameObject while it is being activated or deactivated." }));
    // An assert, because the lines after it use the object: had the destroy gone through, they
    // would read freed memory.
    ASSERT_EQ(Object::IDToPointer(gameObject.GetInstanceID()), &gameObject);
    EXPECT_EQ(log.entries()[0].instanceID, gameObject.GetInstanceID());

    log.Clear();
    DestroyObjectWithChecks(gameObject.GetTransform(), 0);
    EXPECT_EQ(Messages(log), (std::vector<std::string>{ "Can't destroy the Transform of 'object'; destroy its GameObject instead." }));
    EXPECT_NE(gameObject.GetTransform(), nullptr);
}

TEST_F(GameObjectUtilityTest, DestroyingAComponentDeactivatesItAndTakesItOffItsGameObject)
{
    GameObject& gameObject = Active("object");
    TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, "B");
    const int32_t id = behaviour.GetInstanceID();
    TestTrace().clear();

    DestroyObjectWithChecks(&behaviour, 0);
    EXPECT_EQ(TestTrace(), (Trace{ "B deactivate", "B leave" }));
    EXPECT_EQ(ComponentClasses(gameObject), (std::vector<std::string>{ "Transform" }));
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
}

// A script told its component is about to be removed may destroy the game
// object, or its parent: the component goes with it, and hears of its
// removal only the once.
TEST_F(GameObjectUtilityTest, AComponentWhoseRemovalNoticeDestroysItsGameObjectIsToldOnce)
{
    using Destroy = void (*)(GameObject& gameObject);
    const struct
    {
        const char* destroyed;
        Destroy destroy;
    } cases[] = {
        { "its game object", [](GameObject& gameObject) { DestroyObjectWithChecks(&gameObject, 0); } },
        { "its parent", [](GameObject& gameObject) { DestroyObjectWithChecks(gameObject.GetTransform()->GetParent()->GetGameObjectPtr(), 0); } },
    };
    static Destroy s_Destroy;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("destroying ") + c.destroyed);
        s_Destroy = c.destroy;
        // The extra root exists so that the fixture has something to keep. The script may destroy
        // "parent", which must therefore not be a root on the fixture's list; its destroy leaves
        // the kept root alive and only empties it.
        GameObject& parent = Active("parent", &Active("root"));
        GameObject& gameObject = Active("object", &parent);
        TracingComponent& told = AddTracing<TracingComponent>(gameObject, "C");
        told.onBeforeRemove = [](TracingComponent& self) {
            TestTrace().push_back("told");
            s_Destroy(*self.GetGameObjectPtr());
        };
        const int32_t gameObjectID = gameObject.GetInstanceID();
        TestTrace().clear();

        DestroyObjectWithChecks(&told, 0);
        EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), "told"), 1);
        EXPECT_EQ(Object::IDToPointer(gameObjectID), nullptr);
    }
}

// A removal notice that throws ends that destroy with the throw; a later
// destroy of the component still tells it, and it goes.
TEST_F(GameObjectUtilityTest, AComponentWhoseRemovalNoticeThrewIsToldAgainByTheNextDestroy)
{
    GameObject& gameObject = Active("object", &Active("root"));
    TracingComponent& told = AddTracing<TracingComponent>(gameObject, "C");
    static bool s_Throw;
    s_Throw = true;
    // Throws on the first notice only, and records the call before it does, so both calls are
    // counted. Were the component still marked as told after the throw, the second destroy would
    // skip the notice and the count would stop at 1.
    told.onBeforeRemove = [](TracingComponent&) {
        TestTrace().push_back("told");
        if (std::exchange(s_Throw, false))
            throw std::runtime_error("notice failed");
    };
    const int32_t id = told.GetInstanceID();
    TestTrace().clear();
    EXPECT_THROW(DestroyObjectWithChecks(&told, 0), std::runtime_error);
    // An assert, since the second destroy uses the same reference. If the failed destroy had freed
    // the component, going on would work on freed memory.
    ASSERT_NE(Object::IDToPointer(id), nullptr);
    DestroyObjectWithChecks(&told, 0);
    EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), "told"), 2);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
}

// A destroy notice that throws, on the game object destroyed or below it, or
// a callback told as a component is freed, passes the throw to the caller once
// the destroy is done: every other component is told once, the whole subtree
// goes, and a later destroy, of a tree of its own, works.
TEST_F(GameObjectUtilityTest, AGameObjectWhoseDestroyNoticeThrowsGoesWholeAndPassesTheThrowOn)
{
    static const char* s_Thrower;
    const auto tell = [](TracingComponent& self) {
        TestTrace().push_back(self.name + " told");
        if (self.name == s_Thrower)
            throw std::runtime_error("notice failed");
    };
    // Each row names the component that fails and says how: in its notice, or in the event
    // callback run as it is freed. The names cover the destroyed object itself, a child and a
    // grandchild, so the throw arises at different depths and at different stages of the teardown.
    const struct
    {
        const char* thrower;
        bool whenFreed;
    } cases[] = { { "R1", false }, { "C1", false }, { "G", false }, { "C1", true }, { "G", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.thrower) + (c.whenFreed ? " as it is freed" : " when told"));
        s_Thrower = c.whenFreed ? "" : c.thrower;
        GameObject& root = MakeGameObject("root");
        GameObject& child = Active("child", &root);
        GameObject& grandchild = Active("grandchild", &child);
        std::vector<int32_t> ids;
        for (const auto& [gameObject, name] : { std::pair{ &root, "R1" }, { &root, "R2" }, { &child, "C1" }, { &child, "C2" }, { &grandchild, "G" } })
        {
            TracingComponent& component = AddTracing<TracingComponent>(*gameObject, name);
            component.onBeforeRemove = tell;
            if (c.whenFreed && std::string(name) == c.thrower)
                component.AddEvent([](void*, Object*, int32_t) { throw std::runtime_error("callback failed"); }, nullptr);
            ids.push_back(component.GetInstanceID());
        }
        for (GameObject* gameObject : { &root, &child, &grandchild })
            ids.push_back(gameObject->GetInstanceID());
        root.Activate();
        TestTrace().clear();

        EXPECT_THROW(DestroyObjectWithChecks(&root, 0), std::runtime_error);
        // Once each, the thrower included, since it records its entry before it throws. A throw
        // that ended the walk would leave the components after it without an entry, and one that
        // restarted it would count some twice.
        for (const char* name : { "R1", "R2", "C1", "C2", "G" })
            EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), std::string(name) + " told"), 1) << name;
        for (int32_t id : ids)
            EXPECT_EQ(Object::IDToPointer(id), nullptr);

        // A fresh tree, unrelated to the one that threw. If the exception had left the destroy
        // machinery believing that a destroy was still running, this one would be put off and its
        // child would still be found by ID.
        GameObject& other = MakeGameObject("other");
        const int32_t otherID = Active("below", &other).GetInstanceID();
        other.Activate();
        DestroyObjectWithChecks(&other, 0);
        EXPECT_EQ(Object::IDToPointer(otherID), nullptr);
    }
}

// A Transform no game object holds leaves the destroyed tree as a root; a
// handler that throws as it leaves passes the throw on once the tree is gone.
TEST_F(GameObjectUtilityTest, ATreeWhoseHandlerThrowsAsAFreeTransformLeavesGoesWhole)
{
    GameObject& root = MakeGameObject("root");
    GameObject& child = Active("child", &root);
    Transform& free = *NewObject<Transform>();
    ASSERT_TRUE(free.SetParent(root.GetTransform()));
    // Appended only after both children are in place. The component throws at the first
    // children-changed message it gets, so adding the free Transform later would make the setup
    // throw and use up the one throw meant for the destroy.
    root.AppendComponent(*NewObject<ChildrenChangedThrower>());
    root.Activate();
    const int32_t ids[] = { root.GetInstanceID(), child.GetInstanceID() };

    EXPECT_THROW(DestroyObjectWithChecks(&root, 0), std::runtime_error);
    for (int32_t id : ids)
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
    EXPECT_EQ(free.GetParent(), nullptr);
    // No game object holds this Transform, so it leaves the tree as a root instead of being freed
    // with it. It is still owned by the test, which frees it here.
    Object::DestroyAndUnregister(&free);
}

// A script told its behaviour is about to be removed may activate the
// game object, which enables the behaviour: it is disabled again before it
// goes.
TEST_F(GameObjectUtilityTest, ABehaviourWhoseGameObjectIsActivatedAsItIsRemovedIsDisabledBeforeItGoes)
{
    using Hook = void (*)(TracingBehaviour& self);
    // What a behaviour hears when its notice wakes it: awake, join, and then the matching disable
    // before it is freed. The third case starts active, so a first disable stands before this
    // sequence and gives six entries.
    const Trace woken{ "B awake 8", "B join", "B deactivate", "B leave" };
    const struct
    {
        const char* activated;
        bool parentActive;
        bool ownFlag;
        Hook activate;
        Trace trace;
    } cases[] = {
        { "its own game object", true, false, [](TracingBehaviour& self) { self.GetGameObjectPtr()->SetActive(true); }, woken },
        { "its parent", false, true,
          [](TracingBehaviour& self) { self.GetGameObjectPtr()->GetTransform()->GetParent()->GetGameObjectPtr()->SetActive(true); }, woken },
        { "its own game object, deactivated first", true, true,
          [](TracingBehaviour& self) {
              self.GetGameObjectPtr()->SetActive(false);
              self.GetGameObjectPtr()->SetActive(true);
          },
          { "B deactivate", "B leave", "B awake 8", "B join", "B deactivate", "B leave" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.activated);
        GameObject& parent = Keep(MakeGameObject("parent"));
        GameObject& gameObject = MakeGameObject("object", &parent);
        if (c.parentActive)
            parent.Activate();
        if (c.ownFlag)
            gameObject.Activate();
        TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, "B");
        // Checks the starting state: the behaviour is registered only when both its own game
        // object and the parent are active. The first two cases each lack one of the two, so the
        // activation in the notice is the first time it is enabled.
        ASSERT_EQ(behaviour.IsRegisteredWithManager(), c.parentActive && c.ownFlag);
        behaviour.onBeforeRemove = c.activate;
        TestTrace().clear();

        DestroyObjectWithChecks(&behaviour, 0);
        EXPECT_EQ(TestTrace(), c.trace);
        EXPECT_EQ(ComponentClasses(gameObject), (std::vector<std::string>{ "Transform" }));
    }
}

// A component that is no behaviour has no registration to tell whether it woke
// again: its game object deactivated and activated by its removal notice wakes
// it, and it is disabled again before it goes. Disabled already, it hears no
// second disable from a deactivation or a destroy in the notice.
TEST_F(GameObjectUtilityTest, AComponentWhoseGameObjectIsActivatedAsItIsRemovedIsDisabledBeforeItGoes)
{
    using Hook = void (*)(TracingComponent& self);
    const struct
    {
        const char* activated;
        bool ownFlag;
        Hook activate;
        Trace trace;
    } cases[] = {
        { "its own game object", false, [](TracingComponent& self) { self.GetGameObjectPtr()->SetActive(true); },
          { "S awake 8", "S deactivate" } },
        { "its own game object, deactivated first", true,
          [](TracingComponent& self) {
              self.GetGameObjectPtr()->SetActive(false);
              self.GetGameObjectPtr()->SetActive(true);
          },
          { "S deactivate", "S awake 8", "S deactivate" } },
        { "its own game object, deactivated twice", true,
          [](TracingComponent& self) {
              self.GetGameObjectPtr()->SetActive(false);
              self.GetGameObjectPtr()->SetActive(true);
              self.GetGameObjectPtr()->SetActive(false);
          },
          { "S deactivate", "S awake 8", "S deactivate" } },
        { "nothing, the component destroyed again",
          true,
          [](TracingComponent& self) {
              // The hook is taken off before the component destroys itself again, so no further
              // notice could start another destroy from here. One "S deactivate" in total shows
              // that the nested destroy disables nothing a second time.
              self.onBeforeRemove = nullptr;
              DestroyObjectWithChecks(&self, 0);
          },
          { "S deactivate" } },
        { "nothing", true, [](TracingComponent&) {}, { "S deactivate" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.activated);
        GameObject& gameObject = Keep(MakeGameObject("object"));
        if (c.ownFlag)
            gameObject.Activate();
        TracingComponent& component = AddTracing<TracingComponent>(gameObject, "S");
        component.onBeforeRemove = c.activate;
        TestTrace().clear();

        DestroyObjectWithChecks(&component, 0);
        EXPECT_EQ(TestTrace(), c.trace);
        EXPECT_EQ(ComponentClasses(gameObject), (std::vector<std::string>{ "Transform" }));
    }
}

// A behaviour its removal notice enables again is awake once more: its game
// object deactivated or destroyed there disables it, before the notice goes on.
TEST_F(GameObjectUtilityTest, ABehaviourEnabledAgainByItsRemovalNoticeIsDisabledWhenItsGameObjectGoesThere)
{
    using Hook = void (*)(TracingBehaviour& self);
    const struct
    {
        const char* then;
        Hook hook;
        Trace trace;
    } cases[] = {
        { "its game object deactivated",
          [](TracingBehaviour& self) {
              self.SetEnabled(false);
              self.SetEnabled(true);
              self.GetGameObjectPtr()->SetActive(false);
              // A marker written while the notice is still running. The second "B leave" stands
              // before it, which shows that deactivating the game object did the disable itself
              // and did not leave it to the end of the removal.
              TestTrace().push_back("inactive");
          },
          { "B deactivate", "B leave", "B join", "B deactivate", "B leave", "inactive" } },
        { "its game object destroyed",
          [](TracingBehaviour& self) {
              self.onBeforeRemove = nullptr;
              self.SetEnabled(false);
              self.SetEnabled(true);
              DestroyObjectWithChecks(self.GetGameObjectPtr(), 0);
          },
          { "B deactivate", "B leave", "B join", "B deactivate", "B leave" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.then);
        // The parent is the root that the fixture keeps. The game object is destroyed by the
        // second case, so it is placed below the parent rather than made a root of its own.
        GameObject& gameObject = Active("object", &Active("parent"));
        TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, "B");
        behaviour.onBeforeRemove = c.hook;
        TestTrace().clear();

        DestroyObjectWithChecks(&behaviour, 0);
        EXPECT_EQ(TestTrace(), c.trace);
    }
}

// An object taken out from under a deactivation during a component's removal
// notice is walked again for what woke held back there: that walk wakes a
// component awake all along no more (a behaviour out of its manager for its
// removal neither), and so does not disable it again, yet one
// attached held back wakes there and is disabled before it goes. One attached
// held back and removed before any walk never woke active: nothing disables it.
TEST_F(GameObjectUtilityTest, AComponentOfAnObjectWalkedAgainForWhatWokeHeldBackIsDisabledOnlyIfItWokeThere)
{
    using Hook = void (*)(TracingBehaviour& self);
    // What is removed, attached before the deactivation, if anything.
    enum class Before
    {
        nothing,
        component,
        behaviour,
    };
    // Answered held back, T is taken out before the deactivation gets there.
    const Hook takeOut = [](TracingBehaviour& self) {
        GameObject& taken = *dynamic_instanceID_cast<GameObject>(self.peerID);
        AddTracing<TracingBehaviour>(taken, "N");
        taken.GetTransform()->SetParent(nullptr);
    };
    const struct
    {
        const char* component;
        // A's deactivation, with A's peer the object T below A's sibling.
        Hook onDeactivate;
        Before attachedBefore;
        Trace trace;
    } cases[] = {
        { "awake all along", takeOut, Before::component, { "S deactivate" } },
        { "a behaviour awake all along", takeOut, Before::behaviour, { "S deactivate", "S leave" } },
        { "attached held back",
          [](TracingBehaviour& self) {
              GameObject& taken = *dynamic_instanceID_cast<GameObject>(self.peerID);
              TracingComponent& component = AddTracing<TracingComponent>(taken, "S");
              component.onBeforeRemove = [](TracingComponent& removed) { removed.GetGameObjectPtr()->GetTransform()->SetParent(nullptr); };
              DestroyObjectWithChecks(&component, 0);
          },
          Before::nothing, { "S awake 0", "S awake 8", "S deactivate" } },
        { "attached held back, removed there",
          [](TracingBehaviour& self) {
              TracingComponent& component = AddTracing<TracingComponent>(*dynamic_instanceID_cast<GameObject>(self.peerID), "S");
              DestroyObjectWithChecks(&component, 0);
              dynamic_instanceID_cast<GameObject>(self.peerID)->GetTransform()->SetParent(nullptr);
          },
          Before::nothing, { "S awake 0" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.component);
        GameObject& parent = Active("parent");
        GameObject& a = Active("a", &parent);
        GameObject& taken = Active("taken", &Active("b", &parent));
        TracingBehaviour& mover = AddTracing<TracingBehaviour>(a, "A");
        mover.peerID = taken.GetInstanceID();
        mover.onDeactivate = c.onDeactivate;
        TestTrace().clear();

        if (c.attachedBefore != Before::nothing)
        {
            // Generic, because the hooks of TracingBehaviour and TracingComponent take different
            // parameter types. From the component's object the way up is "b" and then "parent", so
            // two GetParent calls reach the object to deactivate. The deactivation thus runs
            // inside the removal notice.
            const auto deactivateParent = [](auto& self) {
                self.GetGameObjectPtr()->GetTransform()->GetParent()->GetParent()->GetGameObjectPtr()->Deactivate(0);
            };
            Zeroza::Component* component = nullptr;
            if (c.attachedBefore == Before::behaviour)
            {
                TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(taken, "S");
                behaviour.onBeforeRemove = deactivateParent;
                component = &behaviour;
            }
            else
            {
                TracingComponent& plain = AddTracing<TracingComponent>(taken, "S");
                plain.onBeforeRemove = deactivateParent;
                component = &plain;
            }
            // Cleared a second time, because attaching "S" to the active object has just written
            // entries of its own that start with S and would pass the filter below.
            TestTrace().clear();
            DestroyObjectWithChecks(component, 0);
        }
        else
            parent.Deactivate(0);
        // Has to hold before the object is kept. Still below the parent, it would be destroyed
        // once with the parent's tree and a second time through its own entry in the fixture's
        // list.
        ASSERT_EQ(taken.GetTransform()->GetParent(), nullptr);
        Keep(taken);
        Trace trace;
        std::copy_if(TestTrace().begin(), TestTrace().end(), std::back_inserter(trace), [](const std::string& line) { return line[0] == 'S'; });
        EXPECT_EQ(trace, c.trace);
        const std::vector<std::string> classes = ComponentClasses(taken);
        EXPECT_EQ(std::count(classes.begin(), classes.end(), "TracingComponent"), 0);
    }
}

// Components appended in any order can list the Transform after another one:
// a Transform of another class takes the old one's place, wherever it is.
TEST_F(GameObjectUtilityTest, AddingARectTransformReplacesTheTransformWhereverItIsListed)
{
    // Put together by hand because MakeGameObject puts the Transform first. Here the
    // SilentComponent takes index 0 and the Transform index 1, which is the order the test needs.
    GameObject& gameObject = *NewObject<GameObject>();
    gameObject.Reset();
    SilentComponent& first = *NewObject<SilentComponent>();
    gameObject.AppendComponent(first);
    gameObject.AppendComponent(*NewObject<Transform>());
    Keep(gameObject);

    Zeroza::Component* rect = AddComponentByName(gameObject, "RectTransform");
    ASSERT_NE(rect, nullptr);
    // Still two components: the RectTransform stands at index 1 in place of the old Transform, and
    // the SilentComponent has kept index 0. Appending the new one would give three, and putting it
    // at the front would shift the first.
    ASSERT_EQ(gameObject.GetComponentCount(), 2);
    EXPECT_EQ(gameObject.ComponentAt(0), &first);
    EXPECT_EQ(gameObject.ComponentAt(1), rect);
    EXPECT_EQ(gameObject.GetTransform(), rect);
}

// A game object being destroyed takes no new component: one added by a script
// told of the destroy would wake on an object already on its way out.
TEST_F(GameObjectUtilityTest, AGameObjectBeingDestroyedRefusesNewComponents)
{
    static const TypeInfo* s_Added;
    // The two types take different routes when they are added to a living object: a
    // TracingComponent is appended, while a RectTransform replaces the Transform already there.
    // Both must be refused, so the replacement may not get round the check.
    for (const TypeInfo* type : { &TracingComponent::GetTypeInfo(), &UI::RectTransform::GetTypeInfo() })
    {
        SCOPED_TRACE(type->className);
        s_Added = type;
        GameObject& gameObject = MakeGameObject("dying");
        gameObject.Activate();
        TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(gameObject, "B");
        behaviour.onBeforeRemove = [](TracingBehaviour& self) {
            const bool added = AddComponentOfType(*self.GetGameObjectPtr(), *s_Added) != nullptr;
            TestTrace().push_back(added ? "added" : "refused");
        };
        TestTrace().clear();
        LogCapture log;
        DestroyObjectWithChecks(&gameObject, 0);
        // The refusal comes after the disable, which shows that the script is told when the object
        // is already inactive. There is no awake entry after it, and the log holds a single
        // message for the one attempt.
        EXPECT_EQ(TestTrace(), (Trace{ "B deactivate", "B leave", "refused" }));
        EXPECT_EQ(Messages(log), (std::vector<std::string>{ "Can't add component because the GameObject 'dying' is being destroyed." }));
    }
}
