#include <gtest/gtest.h>

#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/LinkedList.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviourPropertyBinding.h"
#include "scripting/scripts/ScriptComponentHooks.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"

namespace
{
using Trace = std::vector<std::string>;
using namespace LifeTests;

// Stands in for the camera, GUI and animation modules: owns their lists and
// traces every call into the shared trace, so it interleaves with script calls.
struct ModuleStandIn
{
    // Both lists link nodes that belong to the behaviours, so a behaviour must leave them before
    // it is freed.
    ListHead renderObjects;
    ListHead guiBehaviours;
    // The one game object that findCamera accepts as having a camera; null means there is none.
    GameObject* cameraHolder = nullptr;
    std::vector<ScriptImageFilter> filters;
    int32_t guiMask = 6;
    ObjectGUIState* lastGUIState = nullptr;
};

ModuleStandIn* s_Module = nullptr;

// Copies the list's owners in order. The list is circular with its head as the end mark, so an
// empty list, whose next is the head itself, gives an empty vector. The cast holds because these
// lists take nodes of MonoBehaviours only. As a copy, the result stays valid when a script called
// from it leaves the list.
std::vector<MonoBehaviour*> Members(const ListHead& list)
{
    std::vector<MonoBehaviour*> members;
    for (ListNode* node = list.next; node != &list; node = node->next)
        members.push_back(static_cast<MonoBehaviour*>(node->owner));
    return members;
}

class ScriptModuleHooksTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        s_Module = &m_Module;
        ScriptComponentHooks& hooks = GetScriptComponentHooks();
        // Saved before the first hook is replaced, as the hooks are global and TearDown has to
        // give them back.
        m_Saved = hooks;
        hooks.renderObjectList = [] { return &s_Module->renderObjects; };
        // The game object itself serves as its camera: the filter hooks ignore the camera they are
        // given, so only null or not null matters.
        hooks.findCamera = [](GameObject& gameObject) -> Object* {
            return &gameObject == s_Module->cameraHolder ? &gameObject : nullptr;
        };
        hooks.addImageFilter = [](Object&, const ScriptImageFilter& filter) {
            LifeTests::Trace().push_back("camera adds filter");
            s_Module->filters.push_back(filter);
        };
        hooks.removeImageFilter = [](Object&, const ScriptImageFilter& filter) {
            LifeTests::Trace().push_back("camera removes filter");
            // Matches on the behaviour alone, so it drops whatever filters that script has and
            // does nothing when it has none. The trace line is written either way, so a removal in
            // a trace does not prove that a filter was there.
            std::erase_if(s_Module->filters, [&](const ScriptImageFilter& f) { return f.behaviour == filter.behaviour; });
        };
        hooks.guiMaskForClass = [](ScriptingClassPtr) { return s_Module->guiMask; };
        hooks.addGUIBehaviour = [](ListNode& node) { s_Module->guiBehaviours.PushBack(node); };
        hooks.callOnGUI = [](int32_t display, ObjectGUIState& state, int32_t layout, int32_t skin, ScriptingMethodPtr onGUI,
                             int32_t instanceID) {
            // The line holds display, layout, skin, method name and instance ID, in that order, as
            // in "gui 3 1 2 OnGUI" followed by the ID.
            LifeTests::Trace().push_back("gui " + std::to_string(display) + " " + std::to_string(layout) + " " + std::to_string(skin) + " " +
                              ScriptingMethodGetName(onGUI) + " " + std::to_string(instanceID));
            s_Module->lastGUIState = &state;
            return true;
        };
    }

    void TearDown() override
    {
        ScriptComponentTest::TearDown();
        GetScriptComponentHooks() = m_Saved;
        s_Module = nullptr;
    }

    // Each call moves the camera role to the new game object; an earlier one is no longer found as
    // a camera.
    GameObject& MakeCamera()
    {
        GameObject& gameObject = MakeGameObject("Camera");
        m_Module.cameraHolder = &gameObject;
        return gameObject;
    }

    ModuleStandIn m_Module;

private:
    ScriptComponentHooks m_Saved;
};

TEST_F(ScriptModuleHooksTest, RenderObjectListHoldsActiveScriptsWithTheMethodInJoinOrder)
{
    GameObject& first = MakeGameObject("First");
    GameObject& second = MakeGameObject("Second");
    MonoBehaviour& a = AddScript(first, Lifecycle::StaticClass(), "a");
    MonoBehaviour& b = AddScript(first, LateOnly::StaticClass(), "b");
    MonoBehaviour& c = AddScript(second, Lifecycle::StaticClass(), "c");
    first.Activate();
    second.Activate();
    EXPECT_EQ(Members(m_Module.renderObjects), (std::vector<MonoBehaviour*>{&a, &c})) << "b has no OnRenderObject";
    (void)b;

    // Leaving and rejoining changes the order: a, c becomes c alone, then c, a. The list follows
    // the time of joining, not the order in which the scripts were added.
    first.Deactivate(0);
    EXPECT_EQ(Members(m_Module.renderObjects), std::vector<MonoBehaviour*>{&c});
    first.Activate();
    EXPECT_EQ(Members(m_Module.renderObjects), (std::vector<MonoBehaviour*>{&c, &a})) << "rejoins at the end";

    TakeTrace();
    for (MonoBehaviour* member : Members(m_Module.renderObjects))
        member->CallOnRenderObject();
    // Neither script has had its Start yet, so each runs it just before its first OnRenderObject,
    // not all Starts first.
    EXPECT_EQ(TakeTrace(), (Trace{"c Start", "c OnRenderObject", "a Start", "a OnRenderObject"}));

    Destroy(second);
    EXPECT_EQ(Members(m_Module.renderObjects), std::vector<MonoBehaviour*>{&a});
}

TEST_F(ScriptModuleHooksTest, ImageFilterJoinsAfterOnEnableAndLeavesBeforeOnDisable)
{
    GameObject& camera = MakeCamera();
    MonoBehaviour& effects = AddScript(camera, Effects::StaticClass(), "e");
    camera.Activate();
    EXPECT_EQ(TakeTrace(), (Trace{"e Awake", "e OnEnable", "camera adds filter"}));
    ASSERT_EQ(m_Module.filters.size(), 1u);
    const ScriptImageFilter& filter = m_Module.filters[0];
    EXPECT_EQ(filter.behaviour, &effects);
    // The filter carries a static function and the behaviour to pass to it, so the camera can
    // render without knowing about scripts.
    EXPECT_EQ(filter.render, &MonoBehaviour::RenderImageFilter);
    EXPECT_EQ(filter.kind, 1) << "no attribute: after everything";
    EXPECT_FALSE(filter.transformsToLDR);
    EXPECT_FALSE(filter.usesCommandBuffer);

    effects.SetEnabled(false);
    EXPECT_EQ(TakeTrace(), (Trace{"camera removes filter", "e OnDisable"}));
    EXPECT_TRUE(m_Module.filters.empty());
}

// A script that turns itself off and on again from the OnDisable its component's
// destruction runs puts its filter back on the camera: the filter leaves with
// the component, or the camera would render through the freed script.
TEST_F(ScriptModuleHooksTest, AFilterPutBackWhileItsScriptIsDestroyedLeavesWithIt)
{
    GameObject& camera = MakeCamera();
    MonoBehaviour& effects = AddScript(camera, Effects::StaticClass(), "e");
    camera.Activate();
    ASSERT_EQ(m_Module.filters.size(), 1u);
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "OnDisable")
            return;
        // Cleared first, since switching the script off and on can raise OnDisable again and would
        // otherwise enter this handler once more.
        Traced::s_OnEvent = nullptr;
        self->Native()->SetEnabled(false);
        self->Native()->SetEnabled(true);
    };
    DestroyObjectWithChecks(&effects, 0);
    EXPECT_TRUE(m_Module.filters.empty());
}

// Swapping an image-effect script to a new instance while its old instance's
// OnDisable turns it off and on again: the old instance is back on the camera
// and leaves once more before the swap, and the camera keeps one filter, the
// new instance's.
TEST_F(ScriptModuleHooksTest, ASwapWhoseOldInstanceTurnsItselfOnAgainLeavesOneFilter)
{
    GameObject& camera = MakeCamera();
    MonoBehaviour& effects = AddScript(camera, Effects::StaticClass(), "e");
    camera.Activate();
    TakeTrace();
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "OnDisable")
            return;
        Traced::s_OnEvent = nullptr;
        self->Native()->SetEnabled(false);
        self->Native()->SetEnabled(true);
    };
    effects.SetClass(MarkedEffects::StaticClass());
    // The first two entries are the swap taking the old instance off. Its handler's re-enable
    // gives OnEnable and the first added filter, and the swap then takes it off a second time. The
    // last entry is the new instance's filter.
    EXPECT_EQ(TakeTrace(), (Trace{"camera removes filter", "e OnDisable", "e OnEnable", "camera adds filter", "camera removes filter",
                                  "e OnDisable", "camera adds filter"}));
    ASSERT_EQ(m_Module.filters.size(), 1u);
    EXPECT_EQ(m_Module.filters[0].behaviour, &effects);
    // The script was enabled before the swap, so it must still be with its managers afterwards.
    EXPECT_TRUE(effects.IsAddedToManager());
}

// An old instance whose OnDisable turns it off and on again each time it is
// told keeps coming back: it is told twice, then taken off its camera without
// a third call, and the camera still keeps the new instance's filter only.
TEST_F(ScriptModuleHooksTest, ASwapWhoseOldInstanceAlwaysTurnsItselfOnAgainLeavesOneFilter)
{
    GameObject& camera = MakeCamera();
    MonoBehaviour& effects = AddScript(camera, Effects::StaticClass(), "e");
    camera.Activate();
    TakeTrace();
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != "OnDisable")
            return;
        // Unlike the handler of the test before, this one stays installed, so each OnDisable
        // brings the script back. Only a limit inside the swap can end the exchange.
        self->Native()->SetEnabled(false);
        self->Native()->SetEnabled(true);
    };
    effects.SetClass(MarkedEffects::StaticClass());
    // Removed by hand, as the handler never clears itself and would otherwise also run when the
    // fixture destroys the script.
    Traced::s_OnEvent = nullptr;
    const Trace swap = TakeTrace();
    // Exactly two: the first call and one retry. A third would mean that the swap keeps answering
    // a script that never gives in.
    EXPECT_EQ(std::count(swap.begin(), swap.end(), "e OnDisable"), 2);
    ASSERT_EQ(m_Module.filters.size(), 1u);
    EXPECT_EQ(m_Module.filters[0].behaviour, &effects);
    EXPECT_TRUE(effects.IsAddedToManager());
}

TEST_F(ScriptModuleHooksTest, NoFilterWithoutACameraOrWhenAwakeDisablesTheScript)
{
    // This object is not the camera holder, so findCamera gives null and the script is enabled
    // without a filter.
    GameObject& plain = MakeGameObject("Plain");
    AddScript(plain, Effects::StaticClass(), "p");
    plain.Activate();
    EXPECT_EQ(TakeTrace(), (Trace{"p Awake", "p OnEnable"}));

    GameObject& camera = MakeCamera();
    AddScript(camera, Effects::StaticClass(), "e");
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == "Awake")
            self->Native()->SetEnabled(false);
    };
    camera.Activate();
    Traced::s_OnEvent = nullptr;
    // Leaving the managers always asks the camera to drop the filter, added or not.
    EXPECT_EQ(TakeTrace(), (Trace{"e Awake", "camera removes filter", "e OnDisable"})) << "no OnEnable and no filter added";
    EXPECT_TRUE(m_Module.filters.empty());
}

// A camera deactivated from the script's own Awake or OnEnable takes the script
// off its managers: no filter may be left behind for it, nor for it once destroyed.
TEST_F(ScriptModuleHooksTest, NoFilterWhenAwakeOrOnEnableDeactivatesTheCamera)
{
    // Static because the handler captures nothing; the loop changes it to choose which callback
    // deactivates the camera.
    static std::string s_Event;
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event == s_Event)
            self->Native()->GetGameObjectPtr()->SetActive(false);
    };
    for (const char* event : {"Awake", "OnEnable"})
    {
        SCOPED_TRACE(event);
        s_Event = event;
        GameObject& camera = MakeCamera();
        MonoBehaviour& effects = AddScript(camera, Effects::StaticClass(), "e");
        camera.Activate();
        EXPECT_FALSE(camera.IsActiveInHierarchy());
        EXPECT_TRUE(m_Module.filters.empty());
        // The script goes before its camera, so that a filter wrongly left for it would show as
        // one whose behaviour is gone.
        Destroy(effects);
        EXPECT_TRUE(m_Module.filters.empty());
        Destroy(camera);
        // Keeps a filter left by a failed round from failing the next one too.
        m_Module.filters.clear();
        TakeTrace();
    }
    Traced::s_OnEvent = nullptr;
}

// Awake or OnEnable that disables and re-enables its own script: the nested
// enable runs OnEnable and adds the filter, and the outer one adds nothing more.
TEST_F(ScriptModuleHooksTest, ScriptReEnabledFromItsOwnAwakeOrOnEnableHasOneFilter)
{
    static std::string s_Event;
    // Lets the handler act once per case. Without it, re-enabling from OnEnable would raise
    // OnEnable again and recurse without end.
    static bool s_Toggled;
    Traced::s_OnEvent = [](Traced* self, const std::string& event) {
        if (event != s_Event || s_Toggled)
            return;
        s_Toggled = true;
        self->Native()->SetEnabled(false);
        self->Native()->SetEnabled(true);
    };
    // From Awake the script gets a single OnEnable, the nested one. From OnEnable it gets two, as
    // the outer one has already begun. In both the filter is added once, and the removal before it
    // finds nothing to remove.
    const struct
    {
        const char* event;
        Trace trace;
    } cases[] = {
        {"Awake", {"e Awake", "camera removes filter", "e OnDisable", "e OnEnable", "camera adds filter"}},
        {"OnEnable", {"e Awake", "e OnEnable", "camera removes filter", "e OnDisable", "e OnEnable", "camera adds filter"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        s_Event = c.event;
        s_Toggled = false;
        GameObject& camera = MakeCamera();
        MonoBehaviour& effects = AddScript(camera, Effects::StaticClass(), "e");
        camera.Activate();
        EXPECT_EQ(TakeTrace(), c.trace);
        EXPECT_EQ(m_Module.filters.size(), 1u);
        // A single disable must empty the list; a doubled registration would otherwise go
        // unnoticed until the camera rendered it.
        effects.SetEnabled(false);
        EXPECT_TRUE(m_Module.filters.empty());
        Destroy(camera);
        m_Module.filters.clear();
        TakeTrace();
    }
    Traced::s_OnEvent = nullptr;
}

TEST_F(ScriptModuleHooksTest, FilterKindAndFlagsComeFromTheMethodsAttributes)
{
    CoreScriptingClasses& core = *GetCoreScriptingClasses();
    // The class record is shared by all tests, so it is copied here and put back at the end.
    const CoreScriptingClasses saved = core;
    // One marker class plays every attribute: a case puts it in the slot it wants recognised and
    // leaves null in the slots of attributes that should count as absent.
    ScriptingClassPtr marker = EffectMarker::StaticClass();
    // Opaque gives kind 0, after-scale gives 2 and neither gives 1. The third case sets both and
    // expects 0, so opaque wins. The two flags do not change the kind.
    const struct
    {
        ScriptingClassPtr opaque, afterScale, toLDR, commandBuffer;
        int32_t kind;
        bool transformsToLDR, usesCommandBuffer;
    } cases[] = {
        {marker, nullptr, nullptr, nullptr, 0, false, false},
        {nullptr, marker, nullptr, nullptr, 2, false, false},
        {marker, marker, nullptr, nullptr, 0, false, false},
        {nullptr, nullptr, marker, marker, 1, true, true},
        {nullptr, nullptr, nullptr, nullptr, 1, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        core.imageEffectOpaque = c.opaque;
        core.imageEffectAfterScale = c.afterScale;
        core.imageEffectTransformsToLDR = c.toLDR;
        core.imageEffectUsesCommandBuffer = c.commandBuffer;
        GameObject& camera = MakeCamera();
        AddScript(camera, MarkedEffects::StaticClass(), "m");
        camera.Activate();
        ASSERT_EQ(m_Module.filters.size(), 1u) << i;
        EXPECT_EQ(m_Module.filters[0].kind, c.kind) << i;
        EXPECT_EQ(m_Module.filters[0].transformsToLDR, c.transformsToLDR) << i;
        EXPECT_EQ(m_Module.filters[0].usesCommandBuffer, c.usesCommandBuffer) << i;
        // Destroying the camera takes its script's filter away, so each case starts from an empty
        // list and may expect exactly one.
        Destroy(camera);
        EXPECT_TRUE(m_Module.filters.empty()) << i;
    }
    core = saved;
}

TEST_F(ScriptModuleHooksTest, RenderImageFilterRunsStartOnceThenOnRenderImageWithBothTextures)
{
    GameObject& camera = MakeCamera();
    // Plain game objects stand in for the textures, as the filter function takes both only as
    // objects.
    GameObject& source = MakeGameObject("Source");
    GameObject& destination = MakeGameObject("Destination");
    MonoBehaviour& effects = AddScript(camera, Effects::StaticClass(), "e");
    // Called directly on a camera that was never activated, so the trace has no Awake or OnEnable.
    // Start still runs ahead of the first image, and the second call does not repeat it.
    MonoBehaviour::RenderImageFilter(&effects, &source, &destination);
    MonoBehaviour::RenderImageFilter(&effects, &source, &destination);
    EXPECT_EQ(TakeTrace(), (Trace{"e Start", "e OnRenderImage", "e OnRenderImage"}));
}

TEST_F(ScriptModuleHooksTest, GUIBehavioursJoinTheModuleListWithTheClassMask)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& effects = AddScript(gameObject, Effects::StaticClass(), "e");
    AddScript(gameObject, Lifecycle::StaticClass(), "l");
    // The mask is 1 until the script joins the GUI list; only then is the module asked for the
    // class's mask, here 6.
    EXPECT_EQ(effects.GetGUIMask(), 1);
    gameObject.Activate();
    EXPECT_EQ(Members(m_Module.guiBehaviours), std::vector<MonoBehaviour*>{&effects}) << "only scripts with OnGUI";
    EXPECT_EQ(effects.GetGUIMask(), 6);
    // The fixture sets no hook for leaving the GUI list: the script's node is unlinked without
    // asking the module.
    gameObject.Deactivate(0);
    EXPECT_TRUE(m_Module.guiBehaviours.empty());
}

TEST_F(ScriptModuleHooksTest, WithoutTheGUIModuleEachJoinNotesThatOnGUIIsNotCalled)
{
    // A null hook is how a build without the GUI module looks to the scripts. TearDown puts the
    // saved hooks back.
    GetScriptComponentHooks().addGUIBehaviour = nullptr;
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& effects = AddScript(gameObject, Effects::StaticClass(), "e");
    s_Console.clear();
    gameObject.Activate();
    gameObject.Deactivate(0);
    gameObject.Activate();
    const std::string note = "OnGUI function detected on MonoBehaviour, but not called, because IMGUI module is stripped.\n";
    // Two activations give two notes; the deactivation between them gives none.
    EXPECT_EQ(s_Console, (std::vector<std::string>{note, note}));
    EXPECT_TRUE(m_Module.guiBehaviours.empty());
    // The script never joined a list, so the mask stays 1 although guiMaskForClass is still set
    // and would answer 6.
    EXPECT_EQ(effects.GetGUIMask(), 1);
}

TEST_F(ScriptModuleHooksTest, DoGUIRunsStartThenHandsTheModuleItsArgumentsAndOneState)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& effects = AddScript(gameObject, Effects::StaticClass(), "e");
    MonoBehaviour& plain = AddScript(gameObject, Lifecycle::StaticClass(), "l");
    const std::string id = std::to_string(effects.GetInstanceID());

    // DoGUI takes layout, skin and display, while the hook gets the display first: 1, 2, 3 arrives
    // as "gui 3 1 2". The game object is not active here, yet Start runs and the call goes
    // through.
    EXPECT_TRUE(effects.DoGUI(1, 2, 3));
    EXPECT_EQ(TakeTrace(), (Trace{"e Start", "gui 3 1 2 OnGUI " + id}));
    ObjectGUIState* state = m_Module.lastGUIState;
    ASSERT_NE(state, nullptr);
    // A new state starts with -1 in both IDs.
    EXPECT_EQ(state->windowID, -1);
    EXPECT_EQ(state->layoutID, -1);
    EXPECT_TRUE(effects.DoGUI(0, 0, 0));
    EXPECT_EQ(m_Module.lastGUIState, state) << "the state is created once";
    TakeTrace();

    // A script without OnGUI is turned away before its Start, so asking it has no side effect.
    EXPECT_FALSE(plain.DoGUI(1, 2, 3)) << "no OnGUI";
    EXPECT_TRUE(TakeTrace().empty()) << "nor a lazy Start";
}

// A behaviour enabled after the frame's delayed calls is in the GUI list at
// once, so its Start may run from its first GUI call and switch the behaviour,
// or its whole game object, off.
TEST_F(ScriptModuleHooksTest, LazyStartThatSwitchesItsBehaviourOffEndsTheGUICall)
{
    const struct
    {
        const char* name;
        // Both handlers act on Start only, so the OnDisable that follows from them does not
        // trigger them again.
        void (*onEvent)(Traced* self, const std::string& event);
    } cases[] = {
        {"the behaviour disabled",
         [](Traced* self, const std::string& event) {
             if (event == "Start")
                 self->Native()->SetEnabled(false);
         }},
        {"its game object deactivated",
         [](Traced* self, const std::string& event) {
             if (event == "Start")
                 self->Native()->GetGameObjectPtr()->SetActive(false);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& gameObject = MakeGameObject("Host");
        MonoBehaviour& effects = AddScript(gameObject, Effects::StaticClass(), "e");
        gameObject.Activate();
        // Drops the entries of the activation, so the trace below holds only what DoGUI caused.
        TakeTrace();
        Traced::s_OnEvent = c.onEvent;
        // Whether the script is still active has to be checked again after Start: the result is
        // false and the trace has no gui line, so the module was never called.
        EXPECT_FALSE(effects.DoGUI(1, 2, 3));
        Traced::s_OnEvent = nullptr;
        EXPECT_EQ(TakeTrace(), (Trace{"e Start", "e OnDisable"}));
        EXPECT_TRUE(m_Module.guiBehaviours.empty());
    }
}

TEST_F(ScriptModuleHooksTest, EnabledBindingIsRegisteredWithTheAnimationModuleForTheClass)
{
    // Static because the hook lambdas capture nothing. It is cleared first, since it would keep
    // its entries if the test ran again in the same process.
    static std::vector<std::pair<const TypeInfo*, int32_t>> registered;
    registered.clear();
    ScriptComponentHooks& hooks = GetScriptComponentHooks();
    hooks.registerEnabledBinding = [](const TypeInfo& type, int32_t bindingType) { registered.emplace_back(&type, bindingType); };
    // Recorded with the sign turned, so one list shows both calls and their order: 24 for the
    // registration, then -24 for its removal.
    hooks.unregisterEnabledBinding = [](const TypeInfo& type, int32_t bindingType) { registered.emplace_back(&type, -bindingType); };
    MonoBehaviourPropertyBinding::Register();
    MonoBehaviourPropertyBinding::Unregister();
    const std::vector<std::pair<const TypeInfo*, int32_t>> expected = {{&MonoBehaviour::GetTypeInfo(), 24},
                                                                       {&MonoBehaviour::GetTypeInfo(), -24}};
    EXPECT_EQ(registered, expected);
}
}  // namespace
