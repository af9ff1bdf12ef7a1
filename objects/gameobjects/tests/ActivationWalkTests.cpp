/*
 * Builds hierarchies of tracing behaviours, lets a callback destroy or wake something in the
 * middle of a pass, and compares the trace of calls with the expected one. The table cases share
 * one rig: the fixture builds it under an inactive root, and the test body activates it when the
 * case asks, arranges the callbacks, clears the trace and runs the act. Then it checks trace,
 * survivors, errors and manager registration. Objects that may die are followed by instance id,
 * since their pointers dangle afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"

// Callbacks run while a game object walks its children or components
// (activation, deactivation, removal notices) that destroy components or game
// objects of the hierarchy being walked.

// Also traces being told of its removal, where a script hears it is destroyed.
class RemovalTracer : public TracingBehaviour
{
    VISTREL_CLASS(RemovalTracer, TracingBehaviour)
public:
    explicit RemovalTracer(MemLabelId label) : TracingBehaviour(label) {}
    void BeforeRemove() override
    {
        // The line goes in before the callback runs, so whatever the callback causes is traced
        // after this behaviour's own notice.
        TestTrace().push_back(name + " remove");
        if (onRemove != nullptr)
            onRemove(*this);
    }
    void (*onRemove)(TracingBehaviour& self) = nullptr;
};

VISTREL_IMPLEMENT_CLASS(RemovalTracer, 900120, {});

namespace
{
    using Trace = std::vector<std::string>;

    // R holds a silent component S and the behaviours A, B and C, and has the
    // children X and Y (game objects Xo and Yo), each with one behaviour.
    struct Rig
    {
        GameObject* root;
        GameObject* x;
        GameObject* y;
        SilentComponent* s;
        RemovalTracer* a;
        RemovalTracer* b;
        RemovalTracer* c;
        RemovalTracer* bx;
        RemovalTracer* by;
    };

    void DestroySelf(TracingBehaviour& self) { DestroyObjectWithChecks(&self, 0); }
    void DestroyPeer(TracingBehaviour& self) { DestroyObjectWithChecks(Object::IDToPointer(self.peerID), 0); }
    void DestroyOwnGameObject(TracingBehaviour& self) { DestroyObjectWithChecks(self.GetGameObjectPtr(), 0); }
    void WakePeerRecursively(TracingBehaviour& self) { dynamic_instanceID_cast<GameObject>(self.peerID)->SetActiveRecursively(true); }

    struct WalkCase
    {
        const char* name;
        bool startActive;
        // Plain function pointers, so the table's lambdas capture nothing: what a callback needs
        // travels through the rig and a behaviour's peerID.
        void (*arrange)(Rig&);
        void (*act)(Rig&);
        Trace trace;
        // The behaviours and game objects left alive, by name.
        std::vector<std::string> survivors;
        // Warnings are not counted: removing a component from within an awake is warned of.
        std::vector<std::string> errors;
    };

    std::ostream& operator<<(std::ostream& out, const WalkCase& walkCase) { return out << walkCase.name; }

    Trace Joined(std::initializer_list<Trace> parts)
    {
        Trace trace;
        for (const Trace& part : parts)
            trace.insert(trace.end(), part.begin(), part.end());
        return trace;
    }
    Trace On(const std::string& name) { return { name + " awake 8", name + " join" }; }
    // For a behaviour that had joined. One destroyed before its awake is expected to deactivate
    // without leaving, which the cases write out as { "B deactivate" }.
    Trace Off(const std::string& name) { return { name + " deactivate", name + " leave" }; }
    Trace Removed(const std::string& name) { return { name + " remove" }; }

    void DeactivateRoot(Rig& rig) { rig.root->Deactivate(0); }
    void ActivateRoot(Rig& rig) { rig.root->Activate(); }

    // In the order the fixture stores the ids, since survivors are compared as an ordered list.
    // Defined above the table because kCases copies it during static initialisation, which runs
    // top to bottom within a file.
    const std::vector<std::string> kEveryone = { "S", "A", "B", "C", "X", "Y", "R", "Xo", "Yo" };

    const WalkCase kCases[] = {
        // Deactivation: disable callbacks.
        { "FirstDestroysItselfOnDisable", true, [](Rig& r) { r.a->onLeave = DestroySelf; }, DeactivateRoot,
          Joined({ Off("X"), Off("Y"), Off("A"), Removed("A"), Off("B"), Off("C") }), { "S", "B", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "MiddleDestroysItselfOnDisable", true, [](Rig& r) { r.b->onLeave = DestroySelf; }, DeactivateRoot,
          Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Removed("B"), Off("C") }), { "S", "A", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "LastDestroysItselfOnDisable", true, [](Rig& r) { r.c->onLeave = DestroySelf; }, DeactivateRoot,
          Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Off("C"), Removed("C") }), { "S", "A", "B", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "DestroysTheNeighbourBeforeItOnDisable", true,
          [](Rig& r) {
              // A is already off when B destroys it, so only its removal is added: A deactivate, A
              // leave, B deactivate, B leave, A remove.
              r.b->peerID = r.a->GetInstanceID();
              r.b->onLeave = DestroyPeer;
          },
          DeactivateRoot, Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Removed("A"), Off("C") }), { "S", "B", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "DestroysTheNeighbourAfterItOnDisable", true,
          [](Rig& r) {
              // B has not had its turn yet: its destruction turns it off inside A's callback, and
              // the walk must then go on to C without telling B again.
              r.a->peerID = r.b->GetInstanceID();
              r.a->onLeave = DestroyPeer;
          },
          DeactivateRoot, Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Removed("B"), Off("C") }), { "S", "A", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "ChildDestroysAComponentOfItsParentOnDisable", true,
          [](Rig& r) {
              // Children are walked before the root's own components, so B goes off and is removed
              // between X and Y, before the walk reaches A.
              r.bx->peerID = r.b->GetInstanceID();
              r.bx->onLeave = DestroyPeer;
          },
          DeactivateRoot, Joined({ Off("X"), Off("B"), Removed("B"), Off("Y"), Off("A"), Off("C") }), { "S", "A", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "ChildDestroysTheSiblingAfterItOnDisable", true,
          [](Rig& r) {
              r.bx->peerID = r.y->GetInstanceID();
              r.bx->onLeave = DestroyPeer;
          },
          DeactivateRoot, Joined({ Off("X"), Off("Y"), Removed("Y"), Off("A"), Off("B"), Off("C") }), { "S", "A", "B", "C", "X", "R", "Xo" }, {} },
        { "ChildDestroysTheSiblingBeforeItOnDisable", true,
          [](Rig& r) {
              r.by->peerID = r.x->GetInstanceID();
              r.by->onLeave = DestroyPeer;
          },
          DeactivateRoot, Joined({ Off("X"), Off("Y"), Removed("X"), Off("A"), Off("B"), Off("C") }), { "S", "A", "B", "C", "Y", "R", "Yo" }, {} },
        { "ChildDestroysTheAncestorAboveTheDeactivatedObject", true,
          [](Rig& r) {
              // Only Xo is being deactivated, yet destroying the root above it would free the
              // object under the walk. The request is refused with an error, nobody dies, and A,
              // B, C and Y hear nothing.
              r.bx->peerID = r.root->GetInstanceID();
              r.bx->onLeave = DestroyPeer;
          },
          [](Rig& r) { r.x->Deactivate(0); }, Off("X"), kEveryone,
          { "Cannot destroy GameObject while it is being activated or deactivated." } },
        // Activation: enable callbacks, run once the pass has queued everything.
        { "FirstDestroysItselfOnEnable", false, [](Rig& r) { r.a->onJoin = DestroySelf; }, ActivateRoot,
          Joined({ On("X"), On("Y"), On("A"), Off("A"), Removed("A"), On("B"), On("C") }), { "S", "B", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "MiddleDestroysItselfOnEnable", false, [](Rig& r) { r.b->onJoin = DestroySelf; }, ActivateRoot,
          Joined({ On("X"), On("Y"), On("A"), On("B"), Off("B"), Removed("B"), On("C") }), { "S", "A", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "LastDestroysItselfOnEnable", false, [](Rig& r) { r.c->onJoin = DestroySelf; }, ActivateRoot,
          Joined({ On("X"), On("Y"), On("A"), On("B"), On("C"), Off("C"), Removed("C") }), { "S", "A", "B", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "DestroysTheNeighbourAfterItOnEnable", false,
          [](Rig& r) {
              // B is queued but not yet awake. Destroying it gives a deactivate without a leave,
              // as it never joined, and its queued awake must not run.
              r.a->peerID = r.b->GetInstanceID();
              r.a->onJoin = DestroyPeer;
          },
          ActivateRoot, Joined({ On("X"), On("Y"), On("A"), { "B deactivate" }, Removed("B"), On("C") }),
          { "S", "A", "C", "X", "Y", "R", "Xo", "Yo" }, {} },
        { "ChildDestroysTheSiblingAfterItOnEnable", false,
          [](Rig& r) {
              r.bx->peerID = r.y->GetInstanceID();
              r.bx->onJoin = DestroyPeer;
          },
          ActivateRoot, Joined({ On("X"), { "Y deactivate" }, Removed("Y"), On("A"), On("B"), On("C") }), { "S", "A", "B", "C", "X", "R", "Xo" }, {} },
        { "DestroysItsOwnGameObjectOnEnable", false, [](Rig& r) { r.a->onJoin = DestroyOwnGameObject; }, ActivateRoot,
          Joined({ On("X"), On("Y"), On("A"), Off("X"), Off("Y"), Off("A"), { "B deactivate", "C deactivate" }, Removed("A"),
                   Removed("B"), Removed("C"), Removed("X"), Removed("Y") }),
          {}, {} },
        // Destruction: removal notices.
        { "DestroysTheComponentBeforeItWhenToldOfRemoval", true,
          [](Rig& r) {
              // S stands before A among the root's components. Losing an entry before the current
              // one must not make the notices skip or repeat B or C; S itself leaves no line.
              r.a->peerID = r.s->GetInstanceID();
              r.a->onRemove = DestroyPeer;
          },
          [](Rig& r) { DestroyObjectWithChecks(r.root, 0); },
          Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Off("C"), Removed("A"), Removed("B"), Removed("C"), Removed("X"), Removed("Y") }),
          {}, {} },
        // Each component of a game object being destroyed is told once, in order, however another one destroys it.
        { "DestroysABehaviourAlreadyToldWhenToldOfRemoval", true,
          [](Rig& r) {
              r.c->peerID = r.b->GetInstanceID();
              r.c->onRemove = DestroyPeer;
          },
          [](Rig& r) { DestroyObjectWithChecks(r.root, 0); },
          Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Off("C"), Removed("A"), Removed("B"), Removed("C"), Removed("X"), Removed("Y") }),
          {}, {} },
        { "DestroysABehaviourNotYetToldWhenToldOfRemoval", true,
          [](Rig& r) {
              // C is destroyed ahead of its turn, yet its notice is still expected after B's: the
              // order of the list wins over the order of the requests.
              r.a->peerID = r.c->GetInstanceID();
              r.a->onRemove = DestroyPeer;
          },
          [](Rig& r) { DestroyObjectWithChecks(r.root, 0); },
          Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Off("C"), Removed("A"), Removed("B"), Removed("C"), Removed("X"), Removed("Y") }),
          {}, {} },
        // Nothing of a game object being destroyed wakes again.
        { "WakesItsOwnGameObjectRecursivelyWhenToldOfRemoval", true,
          [](Rig& r) {
              // The root is still found by its id while it is being destroyed. The wake-up is
              // refused with one error, and no awake or join follows.
              r.b->peerID = r.root->GetInstanceID();
              r.b->onRemove = WakePeerRecursively;
          },
          [](Rig& r) { DestroyObjectWithChecks(r.root, 0); },
          Joined({ Off("X"), Off("Y"), Off("A"), Off("B"), Off("C"), Removed("A"), Removed("B"), Removed("C"), Removed("X"), Removed("Y") }),
          {}, { "GameObjects can not be made active when they are being destroyed." } },
        { "ChildWakesItsParentRecursivelyWhenToldOfItsRemoval", true,
          [](Rig& r) {
              // Only Xo is being destroyed and the root is alive and active, so waking the root's
              // tree gives no error. X, on its way out, must still not wake again.
              r.bx->peerID = r.root->GetInstanceID();
              r.bx->onRemove = WakePeerRecursively;
          },
          [](Rig& r) { DestroyObjectWithChecks(r.x, 0); }, Joined({ Off("X"), Removed("X") }), { "S", "A", "B", "C", "Y", "R", "Yo" }, {} },
    };

    class ActivationWalkTest : public ::testing::TestWithParam<WalkCase>
    {
    protected:
        ActivationWalkTest()
        {
            TestTrace().clear();
            GameObject& root = MakeGameObject("R");
            GameObject& x = MakeGameObject("Xo", &root);
            GameObject& y = MakeGameObject("Yo", &root);
            SilentComponent* silent = NewObject<SilentComponent>();
            // Added before the behaviours, so that S precedes A in the component list, which the
            // removal case that destroys S relies on.
            root.AppendComponent(*silent);
            // The order follows the fields of Rig. A braced list is evaluated left to right, so A,
            // B and C are also added to the root in that order.
            m_Rig = { &root, &x, &y, silent, &AddTracing<RemovalTracer>(root, "A"), &AddTracing<RemovalTracer>(root, "B"),
                      &AddTracing<RemovalTracer>(root, "C"), &AddTracing<RemovalTracer>(x, "X"), &AddTracing<RemovalTracer>(y, "Y") };
            // Survivors() goes through the ids in this order, and the expected lists of the cases
            // are written in it.
            for (Object* object : std::initializer_list<Object*>{ silent, m_Rig.a, m_Rig.b, m_Rig.c, m_Rig.bx, m_Rig.by, &root, &x, &y })
                m_IDs.push_back(object->GetInstanceID());
            m_RootID = root.GetInstanceID();
            // These set the children's own flags only, as the root is still inactive: nothing
            // wakes until the root is activated, which then takes both children with it.
            x.Activate();
            y.Activate();
        }
        ~ActivationWalkTest() override
        {
            // The act may have destroyed the root, so its id is asked before the pointer in the
            // rig is used.
            if (Object::IDToPointer(m_RootID) != nullptr)
                DestroyGameObjectTree(*m_Rig.root);
        }

        std::vector<std::string> Survivors() const
        {
            std::vector<std::string> names;
            for (int32_t id : m_IDs)
            {
                Object* object = Object::IDToPointer(id);
                if (object == nullptr)
                    continue;
                if (object->Is<SilentComponent>())
                    names.push_back("S");
                else
                    names.push_back(object->Is<TracingBehaviour>() ? static_cast<TracingBehaviour*>(object)->name : object->GetName());
            }
            return names;
        }

        Rig m_Rig;
        std::vector<int32_t> m_IDs;
        int32_t m_RootID = 0;
    };
}

TEST_P(ActivationWalkTest, EverySurvivorHearsOnceAndEndsInTheRightManagerState)
{
    const WalkCase& walkCase = GetParam();
    // Done before the callbacks are set and the trace is cleared, so that these awakes neither
    // trigger a callback nor appear in what is checked.
    if (walkCase.startActive)
        m_Rig.root->Activate();
    walkCase.arrange(m_Rig);
    TestTrace().clear();

    LogCapture log;
    walkCase.act(m_Rig);
    EXPECT_EQ(TestTrace(), walkCase.trace);
    EXPECT_EQ(Survivors(), walkCase.survivors);
    std::vector<std::string> errors;
    for (const LogCapture::Entry& entry : log.entries())
    {
        if ((entry.mode & kLogError) != 0)
            errors.push_back(entry.message);
    }
    EXPECT_EQ(errors, walkCase.errors);

    for (int32_t id : m_IDs)
    {
        if (auto* behaviour = dynamic_instanceID_cast<TracingBehaviour>(id))
        {
            // A surviving behaviour has to be registered exactly when its game object is active.
            // In the refused-destruction case X ends unregistered while A, B, C and Y stay
            // registered.
            EXPECT_EQ(behaviour->IsRegisteredWithManager(), behaviour->GetGameObjectPtr()->IsActiveInHierarchy()) << behaviour->name;
            // The fixture's destructor destroys the rest of the tree after this; callbacks left in
            // place could run again then, with peers that may be gone.
            behaviour->onJoin = behaviour->onLeave = nullptr;
            static_cast<RemovalTracer*>(behaviour)->onRemove = nullptr;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ActivationWalkTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Long enough that the walk's record of visited components outgrows its first
// few, and its scanned part: one component destroys another, before or after
// it, and every other is deactivated once, in order.
TEST(ActivationWalkLongListTest, AComponentDestroyingAnotherLeavesEveryOtherHeardOnce)
{
    struct Case
    {
        // Indices into the list. The cases place the victim before the destroyer (30 and 1), right
        // after it (100 and 101) and at the far ends both ways (0 and 199).
        int count, destroyer, victim;
    } cases[] = {
        { 40, 30, 1 }, { 200, 150, 20 }, { 200, 0, 199 }, { 200, 100, 101 }, { 200, 199, 0 }, { 1000, 900, 800 },
    };
    for (const Case& c : cases)
    {
        TestTrace().clear();
        GameObject& gameObject = MakeGameObject("long");
        std::vector<TracingBehaviour*> behaviours;
        for (int i = 0; i < c.count; ++i)
            behaviours.push_back(&AddTracing<TracingBehaviour>(gameObject, std::to_string(i).c_str()));
        gameObject.Activate();
        behaviours[c.destroyer]->peerID = behaviours[c.victim]->GetInstanceID();
        behaviours[c.destroyer]->onLeave = DestroyPeer;
        TestTrace().clear();

        gameObject.Deactivate(0);
        // One destroyed before its turn is deactivated first.
        Trace expected;
        std::vector<bool> off(c.count, false);
        const auto turnOff = [&](int i) {
            const Trace part = Off(std::to_string(i));
            expected.insert(expected.end(), part.begin(), part.end());
            off[i] = true;
        };
        // Replays the walk on indices. For 200, 0, 199 it turns off 0, then 199 within the
        // callback of 0, then 1 to 198, and finds 199 done. For 40, 30, 1 the victim was off long
        // before, so the destruction adds nothing: these behaviours do not trace removal.
        for (int i = 0; i < c.count; ++i)
        {
            if (!off[i])
                turnOff(i);
            if (i == c.destroyer && !off[c.victim])
                turnOff(c.victim);
        }
        EXPECT_EQ(TestTrace(), expected) << c.count << " " << c.destroyer << " " << c.victim;
        // One Transform plus count - 1 behaviours, so 40 for the first case.
        EXPECT_EQ(gameObject.GetComponentCount(), c.count) << "the Transform and the others left";
        // The destroyer is never its own victim, so it is alive here; the victim's pointer in the
        // vector dangles by now.
        behaviours[c.destroyer]->onLeave = nullptr;
        DestroyGameObjectTree(gameObject);
    }
}

// A stored scene can nest game objects deeper than the call stack has room
// for levels: activation, deactivation and destruction reach the deepest one.
TEST(ActivationWalkDeepChainTest, EveryPassReachesTheBottomOfADeepChain)
{
    constexpr int kDepth = 10000;
    TestTrace().clear();
    GameObject& root = MakeGameObject("root");
    GameObject* bottom = &root;
    for (int i = 1; i < kDepth; ++i)
    {
        bottom = &MakeGameObject("level", bottom);
        bottom->Activate(); // its own flag: the root is still inactive
    }
    AddTracing<TracingBehaviour>(*bottom, "bottom");
    const int32_t bottomID = bottom->GetInstanceID();
    TestTrace().clear();

    root.Activate();
    EXPECT_TRUE(bottom->IsActiveInHierarchy());
    EXPECT_EQ(TestTrace(), On("bottom"));
    TestTrace().clear();

    root.Deactivate(0);
    EXPECT_FALSE(bottom->IsActiveInHierarchy());
    EXPECT_EQ(TestTrace(), Off("bottom"));

    // Activated again so that the destruction starts from an active chain and has to turn the
    // bottom off itself.
    root.Activate();
    TestTrace().clear();
    DestroyObjectWithChecks(&root, 0);
    EXPECT_EQ(Object::IDToPointer(bottomID), nullptr);
    EXPECT_EQ(TestTrace(), Off("bottom"));
}

// Far deeper still: whether the bottom is active is worked out over every
// ancestor, setting the flags of the whole chain reaches it, and destroying the
// root marks and frees every level.
TEST(ActivationWalkDeepChainTest, AVeryDeepChainIsAskedWokenAndDestroyedWhole)
{
    constexpr int kDepth = 100000;
    TestTrace().clear();
    GameObject* bottom = nullptr;
    GameObject& root = MakeChain(kDepth, bottom);
    EXPECT_FALSE(bottom->IsActiveInHierarchy());
    AddTracing<TracingBehaviour>(*bottom, "bottom");
    const int32_t bottomID = bottom->GetInstanceID();
    TestTrace().clear();

    // One call sets the flags of the whole chain, where the test above calls Activate at each
    // level. The behaviour must still wake only once.
    root.SetActiveRecursively(true);
    EXPECT_TRUE(bottom->IsActiveInHierarchy());
    EXPECT_EQ(TestTrace(), On("bottom"));
    TestTrace().clear();

    DestroyObjectWithChecks(&root, 0);
    EXPECT_EQ(Object::IDToPointer(bottomID), nullptr);
    EXPECT_EQ(TestTrace(), Off("bottom"));
}

// A stored game object can hold a great many components: destroying it frees
// every one without going over those left for each one it removes.
TEST(ActivationWalkDeepChainTest, AGameObjectOfAGreatManyComponentsIsDestroyedWhole)
{
    constexpr int kCount = 100000;
    GameObject& holder = MakeGameObject("holder");
    std::vector<int32_t> ids;
    for (int i = 0; i < kCount; ++i)
    {
        SilentComponent* component = NewObject<SilentComponent>();
        // The holder is never activated, so no awake takes part and the test is about freeing
        // alone.
        holder.AppendComponentPairUnattached(*component);
        ids.push_back(component->GetInstanceID());
    }
    DestroyObjectWithChecks(&holder, 0);
    // Counts the ids that still lead to an object, so a failure gives one number instead of up to
    // 100000 messages.
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](int32_t id) { return Object::IDToPointer(id) != nullptr; }), 0);
}
