/*
 * Runs the player loop against small managed classes and checks which code a frame reaches. The
 * marker types and Application are registered in the core module image under engine names, where
 * the scripting services look them up; Probe goes into the bridge image and supplies the methods
 * for delegates. The loop and its step table are global, so the fixture clears the loop around
 * each test. A frame is one direct call of PlayerLoop.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "scripting/calls/ScriptingPlayerLoopServices.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/playerloop/DefaultPlayerLoopSteps.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/fixture/CoreModule.h"

// Loop types of the core module, as far as these tests need them.
namespace PlayerLoopTypes {
// Empty, because a marker type serves only as an identity that labels a loop entry and can be
// compared.
class TimeUpdate final : public System::Object {
  RT_CLASS(TimeUpdate, System::Object)
};
class Update final : public System::Object {
  RT_CLASS(Update, System::Object)
};
class ScriptRunBehaviourUpdate final : public System::Object {
  RT_CLASS(ScriptRunBehaviourUpdate, System::Object)
};

// Static methods that managed steps call.
class Probe final : public System::Object {
  RT_CLASS(Probe, System::Object)

 public:
  static void Tick() { ++s_Ticks; }
  // Raises the managed exception that must not end the frame.
  static void Fail() { rt::ThrowInvalidOperation("step failed"); }
  static int32_t s_Ticks;
};
int32_t Probe::s_Ticks = 0;

// The engine's application class, with the one method the before-render hook calls.
class Application final : public System::Object {
  RT_CLASS(Application, System::Object)

 public:
  static void InvokeOnBeforeRender() { ++s_BeforeRenderCalls; }
  static int32_t s_BeforeRenderCalls;
};
int32_t Application::s_BeforeRenderCalls = 0;
}  // namespace PlayerLoopTypes

RT_REFLECT(PlayerLoopTypes::TimeUpdate) {
  // Lookups go by the names given here, not the C++ ones: this class is
  // ZerozaEngine.PlayerLoop.TimeUpdate although it is declared in PlayerLoopTypes.
  b.Describe("ZerozaEngine.PlayerLoop", "TimeUpdate", ZerozaEngine::gCoreModuleImage, rt::kTypePublic);
}
RT_REFLECT(PlayerLoopTypes::Update) {
  b.Describe("ZerozaEngine.PlayerLoop", "Update", ZerozaEngine::gCoreModuleImage, rt::kTypePublic);
}
RT_REFLECT(PlayerLoopTypes::ScriptRunBehaviourUpdate) {
  // The nested type is described with an empty namespace and gets its place from the declaring
  // type Update, so both calls are needed to identify it.
  b.Describe("", "ScriptRunBehaviourUpdate", ZerozaEngine::gCoreModuleImage, rt::kTypeNestedPublic);
  b.DeclaringType(PlayerLoopTypes::Update::StaticClass());
}
RT_REFLECT(PlayerLoopTypes::Application) {
  b.Describe("ZerozaEngine", "Application", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSealed);
  // Registered as private, so the before-render hook has to reach a method that is not public.
  b.Method("InvokeOnBeforeRender", &PlayerLoopTypes::Application::InvokeOnBeforeRender, rt::kMethodPrivate);
}
RT_REFLECT(PlayerLoopTypes::Probe) {
  b.Describe("BridgeTests", "Probe", BridgeTests::gBridgeImage, rt::kTypePublic);
  b.Method("Tick", &PlayerLoopTypes::Probe::Tick);
  b.Method("Fail", &PlayerLoopTypes::Probe::Fail);
}

namespace
{
class ScriptingPlayerLoopTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        // Drops a loop left by earlier code before the services are installed, so each test starts
        // without one.
        CleanupPlayerLoop();
        InstallScriptingPlayerLoopServices();
    }
    void TearDown() override
    {
        CleanupPlayerLoop();
        ScriptingTest::TearDown();
    }
};

TEST_F(ScriptingPlayerLoopTest, DefaultLoopTakesItsPhaseAndStepTypesFromTheCoreModule)
{
    const dynamic_array<PlayerLoopSystemInternal> records = GetDefaultPlayerLoopRecords();
    ASSERT_EQ(records.size(), static_cast<size_t>(kDefaultPlayerLoopEntryCount));
    // Entry 0 is the root and has no type, so the first phase sits at index 1.
    EXPECT_EQ(records[0].type, nullptr);
    EXPECT_EQ(PlayerLoopPhaseTypes[kPlayerLoopPhase_TimeUpdate], PlayerLoopTypes::TimeUpdate::StaticClass());
    EXPECT_EQ(records[1].type, PlayerLoopTypes::TimeUpdate::StaticClass());
    EXPECT_EQ(PlayerLoopStepTypes[kPlayerLoopStep_Update_ScriptRunBehaviourUpdate],
              PlayerLoopTypes::ScriptRunBehaviourUpdate::StaticClass());
    EXPECT_EQ(PlayerLoopStepTypes[kPlayerLoopStep_Initialization_ProfilerStartFrame], nullptr)
        << "a type the core module lacks stays null";
}

TEST_F(ScriptingPlayerLoopTest, ManagedStepsRunTheirDelegatesAndAThrowingStepDoesNotStopTheFrame)
{
    using Action = rt::Action<>;
    Action* fail = Action::BindStatic<&PlayerLoopTypes::Probe::Fail, PlayerLoopTypes::Probe>();
    Action* tick = Action::BindStatic<&PlayerLoopTypes::Probe::Tick, PlayerLoopTypes::Probe>();
    // The tree is passed flat, a parent before its children: the root announces 2 subsystems, and
    // the next two records are these. Fail stands before Tick, so a tick proves that the frame
    // went on after the exception.
    PlayerLoopSystemInternal records[3];
    records[0].subSystemCount = 2;
    records[1].delegate = fail;
    records[1].type = PlayerLoopTypes::Update::StaticClass();
    records[2].delegate = tick;
    EnsureDefaultPlayerLoop();
    SetPlayerLoopFromManaged(records, 3);

    // The records can be read back before ApplyPendingPlayerLoop is called, with the same delegate
    // pointer that was passed in.
    const dynamic_array<PlayerLoopSystemInternal> current = GetCurrentPlayerLoopRecords();
    ASSERT_EQ(current.size(), 3u);
    EXPECT_EQ(current[2].delegate, tick);
    EXPECT_EQ(current[1].type, PlayerLoopTypes::Update::StaticClass());

    PlayerLoopTypes::Probe::s_Ticks = 0;
    // The new loop is pending until this call, so it has to come before the first frame.
    ApplyPendingPlayerLoop();
    PlayerLoop();
    PlayerLoop();
    EXPECT_EQ(PlayerLoopTypes::Probe::s_Ticks, 2);
    int32_t logged = 0;
    for (const CapturedLog& log : s_Logs)
        logged += log.exceptionType == "InvalidOperationException" ? 1 : 0;
    // Two frames with one throwing step each give 2 entries, so a step is not dropped after its
    // first exception.
    EXPECT_EQ(logged, 2);
}

TEST_F(ScriptingPlayerLoopTest, DefaultStepsRunTheManagedTasksEveryFrameAndTheBeforeRenderHookCallsManagedCode)
{
    // The step table is global. Clearing it first means that the steps run below come from the
    // registration that follows.
    std::memset(PlayerLoopStepFunctions, 0, sizeof(PlayerLoopStepFunctions));
    RegisterDefaultPlayerLoopCallbacks();
    // The counter is static, so the test compares its growth: two frames must add exactly 2.
    const int32_t tasksBefore = ZerozaEngine::ZerozaSynchronizationContext::s_Executions;
    ApplyPendingPlayerLoop();
    PlayerLoop();
    PlayerLoop();
    EXPECT_EQ(ZerozaEngine::ZerozaSynchronizationContext::s_Executions - tasksBefore, 2);

    PlayerLoopTypes::Application::s_BeforeRenderCalls = 0;
    InvokeOnBeforeRender();
    EXPECT_EQ(PlayerLoopTypes::Application::s_BeforeRenderCalls, 1);

    // Leaves no registered step behind for later tests.
    std::memset(PlayerLoopStepFunctions, 0, sizeof(PlayerLoopStepFunctions));
}
}
