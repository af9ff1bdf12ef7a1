#include <gtest/gtest.h>

#include <string>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/ManagedRuntimeStart.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/input/InputManager.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
template<typename Function>
Function Call(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Input", member);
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
    state.composition = ScriptingStringToCoreString(Call<ScriptingStringPtr (*)()>("get_compositionString")()).c_str();
    state.selected = Call<bool (*)()>("get_imeIsSelected")();
    Call<void (*)(Vector2f*)>("get_compositionCursorPos_Injected")(&state.cursor);
    state.eatKeyPress = Call<bool (*)()>("get_eatKeyPressOnTextFieldFocus")();
    return state;
}

void Write(int32_t mode, Vector2f cursor, bool eatKeyPress)
{
    Call<void (*)(int32_t)>("set_imeCompositionMode")(mode);
    Call<void (*)(const Vector2f*)>("set_compositionCursorPos_Injected")(&cursor);
    Call<void (*)(bool)>("set_eatKeyPressOnTextFieldFocus")(eatKeyPress);
}

class InputBindingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ManagedRuntimeStart::Start(); }
    void TearDown() override { SetManagerInContext(ManagerContext::kInputManager, nullptr); }
};
} // namespace

// Scripts store the input-method settings on the input manager and read its
// state back; without a manager they read the defaults and store nothing.
TEST_F(InputBindingsTest, InputMethodStateCrossesToTheInputManager)
{
    InputManager input(MemLabelId::BaseObject);
    struct Case
    {
        const char* name;
        InputManager* manager;
        ImeState expected;
    };
    const Case cases[] = {
        {"with a manager", &input, {2, "かな", true, {3.5f, -4.0f}, false}},
        {"without one", nullptr, {0, "", false, {0.0f, 0.0f}, true}},
    };
    for (const Case& c : cases)
    {
        SetManagerInContext(ManagerContext::kInputManager, c.manager);
        const ImeState before = Read();
        EXPECT_EQ(before.mode, 0) << c.name;
        EXPECT_EQ(before.eatKeyPress, true) << c.name;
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
