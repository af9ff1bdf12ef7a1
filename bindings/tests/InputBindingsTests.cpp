/*
 * Exercises the ZerozaEngine.Input bindings the way scripts reach them: a member is looked up by
 * name, called through a function pointer, and its answer compared with the state put into an
 * InputManager beforehand. The bindings find that manager, and the player settings, through the
 * global manager context, so a test registers its objects there before calling and the fixture
 * clears both slots afterwards. Calls expected to raise run inside CatchManaged, which hands the
 * managed exception back as a class name and message. Tables of cases drive most tests, with the
 * case's name or value in the failure text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/ManagedRuntimeStart.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "scripting/input/InputManager.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
using namespace BindingTestTypes;

// An unbound call fails the test instead of jumping to null.
template<typename Function>
Function Call(const char* member)
{
    // Function cannot be deduced from the name, so every caller spells out the full signature,
    // including the pointer parameters of the _Injected members.
    Function function = MemberCall<Function>("ZerozaEngine.Input", member);
    if (function == nullptr)
        throw std::runtime_error(std::string("ZerozaEngine.Input::") + member + " is not bound");
    return function;
}

Str Managed(const char* text)
{
    // Null stays a null reference instead of becoming an empty string, so the tests can pass both
    // and check that each is handled.
    return text != nullptr ? ScriptingStringNew(text) : nullptr;
}

// What scripts read of the input-method state.
struct ImeState
{
    int32_t mode;
    std::string composition;
    bool selected;
    Vector2f cursor;
    bool eatKeyPress;
};

ImeState Read()
{
    ImeState state{};
    state.mode = Call<int32_t (*)()>("get_imeCompositionMode")();
    // The characters are copied into the std::string within this one expression, while any
    // temporary the conversion returns is still alive.
    state.composition = ScriptingStringToCoreString(Call<ScriptingStringPtr (*)()>("get_compositionString")()).c_str();
    state.selected = Call<bool (*)()>("get_imeIsSelected")();
    Call<void (*)(Vector2f*)>("get_compositionCursorPos_Injected")(&state.cursor);
    state.eatKeyPress = Call<bool (*)()>("get_eatKeyPressOnTextFieldFocus")();
    return state;
}

// Covers the three settings that scripts can store. The composition text and the selected flag
// have no setter here, so a test sets those on the manager itself.
void Write(int32_t mode, Vector2f cursor, bool eatKeyPress)
{
    Call<void (*)(int32_t)>("set_imeCompositionMode")(mode);
    Call<void (*)(const Vector2f*)>("set_compositionCursorPos_Injected")(&cursor);
    Call<void (*)(bool)>("set_eatKeyPressOnTextFieldFocus")(eatKeyPress);
}

// A fresh fixture object is built for each test, so key state and settings never carry over from
// one test to the next. What does outlive a test is the manager context, which holds plain
// pointers to these objects.
class InputBindingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ManagedRuntimeStart::Start(); }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so clearing the slots here
        // keeps the context from pointing at a dead input or settings object.
        SetManagerInContext(ManagerContext::kInputManager, nullptr);
        SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
    }

    // "a" and "mouse 6" are held and went down this frame, "b" came up; key
    // 669, the last of the table, is held since an earlier frame.
    void PressKeys()
    {
        // The order makes the frames: 669 and "b" go down before EndFrame, which closes that
        // frame, so 669 then counts as held but not as newly down. The changes after it belong to
        // the current frame. A second EndFrame at the end would lose the down and up answers the
        // tests expect.
        input.SetKeyState(669, true);
        input.SetKeyState(KeyNameToCode("b"), true);
        input.EndFrame();
        input.SetKeyState(KeyNameToCode("b"), false);
        input.SetKeyState(KeyNameToCode("a"), true);
        input.SetKeyState(kMouseButtonKeyCode + 6, true);
        SetManagerInContext(ManagerContext::kInputManager, &input);
    }

    // Takes a plain integer so that values outside the named handlers, such as 3 and -1, can be
    // tried too. The key tests never call this and still expect their reads to work.
    void UseInputHandler(int32_t handler)
    {
        settings.activeInputHandler = handler;
        SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    }

    InputManager input{MemLabelId::BaseObject};
    PlayerSettings settings{MemLabelId::BaseObject};
};

// One key query as scripts make it: what it answered, or what it raised.
struct KeyAnswer
{
    // Meaningful only when raised is empty.
    bool held, down, up;
    std::string raised;
};

// Gives text such as "ArgumentException: Invalid KeyCode enum.", or an empty string when nothing
// was raised, so one string comparison checks both whether and what.
std::string Raised(const RaisedException& raised)
{
    return raised.className.empty() ? "" : raised.className + ": " + raised.message;
}

// Argument is deduced and becomes the parameter type of the bound function, so the value passed
// must have exactly that type: int32_t for codes and buttons, Str for names.
template<typename Argument>
KeyAnswer AskKey(const char* heldCall, const char* downCall, const char* upCall, Argument argument)
{
    // Starts with all three flags false, so they hold a defined value even when a call raises
    // before answering.
    KeyAnswer answer{};
    const RaisedException raised = CatchManaged([&] {
        answer.held = Call<bool (*)(Argument)>(heldCall)(argument);
        answer.down = Call<bool (*)(Argument)>(downCall)(argument);
        answer.up = Call<bool (*)(Argument)>(upCall)(argument);
    });
    answer.raised = Raised(raised);
    return answer;
}
} // namespace

// Scripts store the input-method settings on the input manager and read its
// state back; without a manager they read the defaults and store nothing.
TEST_F(InputBindingsTest, InputMethodStateCrossesToTheInputManager)
{
    // Hides the fixture's member of the same name. The context points at this local during the
    // first case, and the second case replaces it with null before the local goes out of scope.
    InputManager input(MemLabelId::BaseObject);
    struct Case
    {
        const char* name;
        InputManager* manager;
        ImeState expected;
    };
    // The second row holds the defaults. Each of them differs from what the loop writes, so a
    // value stored or read by mistake would show.
    const Case cases[] = {
        {"with a manager", &input, {2, "かな", true, {3.5f, -4.0f}, false}},
        {"without one", nullptr, {0, "", false, {0.0f, 0.0f}, true}},
    };
    for (const Case& c : cases)
    {
        SetManagerInContext(ManagerContext::kInputManager, c.manager);
        // Read before anything is written: a new manager and a missing one must give the same
        // defaults here, mode 0 and eatKeyPress true.
        const ImeState before = Read();
        EXPECT_EQ(before.mode, 0) << c.name;
        EXPECT_EQ(before.eatKeyPress, true) << c.name;
        // Set in both cases, even when the manager is not registered, so the second case also
        // proves that the bindings do not reach an object outside the context.
        input.GetCompositionString() = "かな";
        input.SetIMEIsSelected(true);
        Write(2, {3.5f, -4.0f}, false);
        const ImeState after = Read();
        EXPECT_EQ(after.mode, c.expected.mode) << c.name;
        EXPECT_EQ(after.composition, c.expected.composition) << c.name;
        EXPECT_EQ(after.selected, c.expected.selected) << c.name;
        EXPECT_EQ(after.cursor.x, c.expected.cursor.x) << c.name;
        EXPECT_EQ(after.cursor.y, c.expected.cursor.y) << c.name;
        EXPECT_EQ(after.eatKeyPress, c.expected.eatKeyPress) << c.name;
    }
}

// Key codes, key names and mouse buttons read the key state; what lies
// outside the key table, an unknown or missing name and a button past the
// seventh are refused with the script's error rather than read.
TEST_F(InputBindingsTest, KeyQueriesReadTheKeyStateAndRefuseWhatIsNoKey)
{
    PressKeys();
    const std::string badCode = "ArgumentException: Invalid KeyCode enum.";
    const std::string badButton = "ArgumentException: Invalid mouse button index.";
    struct CodeCase
    {
        const char* call;
        int32_t code;
        KeyAnswer expected;
    };
    // The rows sit on both sides of each limit: code 669 is read and 670 refused, button 6 is read
    // and 7 refused. Code 0 is accepted and reads as not pressed. The INT32_MAX button needs its
    // range checked before any key offset is added, since that sum would overflow.
    const CodeCase codes[] = {
        {"key", KeyNameToCode("a"), {true, true, false, ""}},
        {"key", KeyNameToCode("b"), {false, false, true, ""}},
        {"key", 669, {true, false, false, ""}},
        {"key", KeyNameToCode("c"), {false, false, false, ""}},
        {"key", 0, {false, false, false, ""}},
        {"key", 670, {false, false, false, badCode}},
        {"key", -1, {false, false, false, badCode}},
        {"key", INT32_MIN, {false, false, false, badCode}},
        {"key", INT32_MAX, {false, false, false, badCode}},
        {"mouse", 6, {true, true, false, ""}},
        {"mouse", 0, {false, false, false, ""}},
        {"mouse", 7, {false, false, false, badButton}},
        {"mouse", -1, {false, false, false, badButton}},
        {"mouse", INT32_MAX, {false, false, false, badButton}},
    };
    for (const CodeCase& c : codes)
    {
        // Button numbers and key codes overlap, so the case's call decides the members: 6 as a
        // button is the held "mouse 6", not key code 6.
        const bool mouse = std::string(c.call) == "mouse";
        const KeyAnswer answer = mouse ? AskKey("GetMouseButton", "GetMouseButtonDown", "GetMouseButtonUp", c.code)
                                       : AskKey("GetKeyInt", "GetKeyDownInt", "GetKeyUpInt", c.code);
        const std::string name = std::string(c.call) + " " + std::to_string(c.code);
        EXPECT_EQ(answer.raised, c.expected.raised) << name;
        // The false flags in the refused rows are placeholders; only the error text counts there.
        if (c.expected.raised.empty())
        {
            EXPECT_EQ(answer.held, c.expected.held) << name;
            EXPECT_EQ(answer.down, c.expected.down) << name;
            EXPECT_EQ(answer.up, c.expected.up) << name;
        }
    }

    struct NameCase
    {
        const char* name;
        KeyAnswer expected;
    };
    // Names are case sensitive, so "A" is unknown while "a" is held. Null and the empty name give
    // the same message, with two spaces where the name would stand.
    const NameCase names[] = {
        {"a", {true, true, false, ""}},
        {"b", {false, false, true, ""}},
        {"mouse 6", {true, true, false, ""}},
        {"c", {false, false, false, ""}},
        {"", {false, false, false, "ArgumentException: Input Key named:  is unknown"}},
        {nullptr, {false, false, false, "ArgumentException: Input Key named:  is unknown"}},
        {"A", {false, false, false, "ArgumentException: Input Key named: A is unknown"}},
        {"no such key", {false, false, false, "ArgumentException: Input Key named: no such key is unknown"}},
    };
    for (const NameCase& c : names)
    {
        const KeyAnswer answer = AskKey("GetKeyString", "GetKeyDownString", "GetKeyUpString", Managed(c.name));
        // Building a std::string from a null pointer is undefined, so null gets a printable label.
        const std::string name = c.name != nullptr ? c.name : "<null>";
        EXPECT_EQ(answer.raised, c.expected.raised) << name;
        if (c.expected.raised.empty())
        {
            EXPECT_EQ(answer.held, c.expected.held) << name;
            EXPECT_EQ(answer.down, c.expected.down) << name;
            EXPECT_EQ(answer.up, c.expected.up) << name;
        }
    }

    // A name holding a NUL is no key: the refusal names all of it, not the key its first part names.
    const KeyAnswer cut = AskKey("GetKeyString", "GetKeyDownString", "GetKeyUpString", ScriptingStringNewLength("a\0x", 3));
    // The length 3 is passed explicitly because a scan for the terminator would stop after "a". As
    // "a" is held, a shortened name would have answered true and raised nothing. The message
    // spells the NUL as a backslash and a zero.
    EXPECT_EQ(cut.raised, "ArgumentException: Input Key named: a\\0x is unknown");
}

// Axis and button names are the input manager's: an unknown or missing name
// reads 0 or false and is no error.
TEST_F(InputBindingsTest, AxisQueriesAnswerTheInputManagerAndZeroForUnknownNames)
{
    input.SetKeyState(KeyNameToCode("right"), true);
    input.SetKeyState(KeyNameToCode("left ctrl"), true);
    // The axes are computed from the key state here, so the keys must be set first.
    input.Update(0.1f, PlayerSettings::kLegacyInputOnly);
    SetManagerInContext(ManagerContext::kInputManager, &input);
    struct Case
    {
        const char* name;
        bool known;
    };
    const Case cases[] = {{"Horizontal", true}, {"Fire1", true}, {"Vertical", true}, {"Nothing", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases)
    {
        // The direct calls on the manager need a valid view, so null is compared with the answer
        // for an empty name.
        const std::string_view axis = c.name != nullptr ? c.name : "";
        const std::string name = c.name != nullptr ? c.name : "<null>";
        // Start values that no unknown name may return: if a call were skipped, -9 or true would
        // remain and fail the checks below.
        float value = -9, raw = -9;
        bool button = true, down = true, up = true;
        const RaisedException raised = CatchManaged([&] {
            value = Call<float (*)(Str)>("GetAxis")(Managed(c.name));
            raw = Call<float (*)(Str)>("GetAxisRaw")(Managed(c.name));
            button = Call<bool (*)(Str)>("GetButton")(Managed(c.name));
            down = Call<bool (*)(Str)>("GetButtonDown")(Managed(c.name));
            up = Call<bool (*)(Str)>("GetButtonUp")(Managed(c.name));
        });
        EXPECT_EQ(Raised(raised), "") << name;
        // Expected values come from the manager itself, so this checks the crossing and not the
        // axis arithmetic.
        EXPECT_EQ(value, input.GetAxis(axis)) << name;
        EXPECT_EQ(raw, input.GetAxisRaw(axis)) << name;
        EXPECT_EQ(button, input.GetButton(axis)) << name;
        EXPECT_EQ(down, input.GetButtonDown(axis)) << name;
        EXPECT_EQ(up, input.GetButtonUp(axis)) << name;
        if (!c.known)
        {
            EXPECT_EQ(value, 0.0f) << name;
            EXPECT_FALSE(button) << name;
        }
    }
    // Without these two checks the loop could pass with every axis at rest; they prove that the
    // pressed keys moved something.
    EXPECT_GT(input.GetAxisRaw("Horizontal"), 0.0f);
    EXPECT_TRUE(input.GetButtonDown("Fire1"));
}

// The mouse, the typed text and the any-key state; the position's z is always 0.
TEST_F(InputBindingsTest, MouseTextAndAnyKeyCrossToScripts)
{
    input.SetMousePosition({12.5f, -3.0f});
    input.SetScrollDelta({0.0f, 2.0f});
    input.GetInputString() = "hé";
    // The key goes down with no EndFrame after it, so any-key and any-key-down are both true and
    // one expected flag serves for both.
    input.SetKeyState(KeyNameToCode("x"), true);
    struct Case
    {
        const char* name;
        InputManager* manager;
        Vector3f position;
        Vector2f scroll;
        std::string text;
        bool anyKey;
    };
    const Case cases[] = {
        {"with a manager", &input, {12.5f, -3.0f, 0.0f}, {0.0f, 2.0f}, "hé", true},
        {"without one", nullptr, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f}, "", false},
    };
    for (const Case& c : cases)
    {
        SetManagerInContext(ManagerContext::kInputManager, c.manager);
        // Filled with 7 so that a getter which writes nothing is noticed; without a manager it
        // must still write zeros.
        Vector3f position(7.0f, 7.0f, 7.0f);
        Vector2f scroll(7.0f, 7.0f);
        Call<void (*)(Vector3f*)>("get_mousePosition_Injected")(&position);
        Call<void (*)(Vector2f*)>("get_mouseScrollDelta_Injected")(&scroll);
        EXPECT_EQ(position.x, c.position.x) << c.name;
        EXPECT_EQ(position.y, c.position.y) << c.name;
        EXPECT_EQ(position.z, 0.0f) << c.name;
        EXPECT_EQ(scroll.x, c.scroll.x) << c.name;
        EXPECT_EQ(scroll.y, c.scroll.y) << c.name;
        EXPECT_EQ(ScriptingStringToCoreString(Call<Str (*)()>("get_inputString")()).c_str(), c.text) << c.name;
        EXPECT_EQ(Call<bool (*)()>("get_anyKey")(), c.anyKey) << c.name;
        EXPECT_EQ(Call<bool (*)()>("get_anyKeyDown")(), c.anyKey) << c.name;
    }
}

// With only the new input system the legacy reads are refused before any
// argument is looked at; the calls that only store settings still work.
TEST_F(InputBindingsTest, LegacyReadsAreRefusedWhileOnlyTheNewInputSystemRuns)
{
    PressKeys();
    const std::string off =
        "InvalidOperationException: You are trying to read Input using the ZerozaEngine.Input class, but legacy "
        "input handling is switched off in the player settings.";
    struct Case
    {
        int32_t handler;
        bool disabled;
        std::string raised;
    };
    // Reads pass only for the two handlers that include legacy input. Unknown values such as 3 and
    // -1 are refused like the new system alone.
    const Case cases[] = {{PlayerSettings::kLegacyInputOnly, false, ""},
                          {PlayerSettings::kBothInputSystems, false, ""},
                          {PlayerSettings::kNewInputSystemOnly, true, off},
                          {3, true, off},
                          {-1, true, off}};
    Vector3f position;
    Vector2f scroll;
    // The lambdas capture nothing, which lets them convert to plain function pointers, so the
    // output variables come in as parameters. Their arguments are all valid, so in the enabled
    // rows nothing may be raised.
    const struct
    {
        const char* name;
        void (*read)(Vector3f&, Vector2f&);
    } reads[] = {
        {"GetKeyInt 0", [](Vector3f&, Vector2f&) { Call<bool (*)(int32_t)>("GetKeyInt")(0); }},
        {"GetKeyDownInt", [](Vector3f&, Vector2f&) { Call<bool (*)(int32_t)>("GetKeyDownInt")(97); }},
        {"GetKeyUpString", [](Vector3f&, Vector2f&) { Call<bool (*)(Str)>("GetKeyUpString")(Managed("a")); }},
        {"GetMouseButton", [](Vector3f&, Vector2f&) { Call<bool (*)(int32_t)>("GetMouseButton")(0); }},
        {"GetAxis", [](Vector3f&, Vector2f&) { Call<float (*)(Str)>("GetAxis")(Managed("Horizontal")); }},
        {"GetButtonUp", [](Vector3f&, Vector2f&) { Call<bool (*)(Str)>("GetButtonUp")(Managed("Fire1")); }},
        {"get_anyKey", [](Vector3f&, Vector2f&) { Call<bool (*)()>("get_anyKey")(); }},
        {"get_inputString", [](Vector3f&, Vector2f&) { Call<Str (*)()>("get_inputString")(); }},
        {"get_mousePosition_Injected", [](Vector3f& p, Vector2f&) { Call<void (*)(Vector3f*)>("get_mousePosition_Injected")(&p); }},
        {"get_mouseScrollDelta_Injected", [](Vector3f&, Vector2f& s) { Call<void (*)(Vector2f*)>("get_mouseScrollDelta_Injected")(&s); }},
    };
    for (const Case& c : cases)
    {
        // The handler changes between calls within one test, so the bindings must look at the
        // settings on every call and not remember an earlier answer.
        UseInputHandler(c.handler);
        EXPECT_EQ(Call<bool (*)()>("CheckDisabled")(), c.disabled) << c.handler;
        for (const auto& read : reads)
            EXPECT_EQ(Raised(CatchManaged([&] { read.read(position, scroll); })), c.raised) << read.name << " " << c.handler;
        // Both values are stored and read back, so a getter with a fixed answer would fail one of
        // the checks.
        Call<void (*)(bool)>("set_simulateMouseWithTouches")(false);
        EXPECT_FALSE(Call<bool (*)()>("get_simulateMouseWithTouches")()) << c.handler;
        Call<void (*)(bool)>("set_simulateMouseWithTouches")(true);
        EXPECT_TRUE(Call<bool (*)()>("get_simulateMouseWithTouches")()) << c.handler;
    }
}

// What this player answers whatever its state: no mouse, a touch screen, no
// back button, gyroscope 0; touches from scripts are dropped.
TEST_F(InputBindingsTest, FixedAnswersOfAPhone)
{
    EXPECT_FALSE(Call<bool (*)()>("get_mousePresent")());
    EXPECT_TRUE(Call<bool (*)()>("get_touchSupported")());
    // The setter is accepted without an error but has no effect: true is stored and false is read
    // back.
    Call<void (*)(bool)>("set_backButtonLeavesApp")(true);
    EXPECT_FALSE(Call<bool (*)()>("get_backButtonLeavesApp")());
    EXPECT_EQ(Call<int32_t (*)()>("GetGyroInternal")(), 0);
    const unsigned char touch[68] = {};
    Call<void (*)(const void*, int64_t)>("SimulateTouchInternal_Injected")(touch, 5);
    // Reads true although this test registers no manager and never sets it.
    EXPECT_TRUE(Call<bool (*)()>("get_simulateMouseWithTouches")());
}
