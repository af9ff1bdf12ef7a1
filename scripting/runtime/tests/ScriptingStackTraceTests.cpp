/*
 * Checks how managed stack traces and exception texts are turned into what the log shows. The
 * first tests pass raw text straight to the cleaning function, the later ones go through managed
 * objects, the exception logger and the log's stack-trace hook. For the hook, a small class
 * reflected under the engine's StackTraceUtility name answers with whatever the globals gTrace and
 * gNotText hold. The LogStackTraceTest fixture opens an assembly list that contains its image and
 * resets both globals after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "core/scripting/ScriptingManagerState.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingStackTrace.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
// Cleans one trace. The output starts with other text, so the case that expects an empty result
// also shows that old content is replaced and not added to.
std::string Clean(const std::string& raw)
{
    core::string out("untouched");
    PostprocessStackTrace(raw.c_str(), out);
    return out.c_str();
}

TEST(PostprocessStackTrace, CleansFramesTheWayLogEntriesShowThem)
{
    char buffer[4096];
    // Paths below the current directory are shown relative to it. The closing slash belongs to the
    // part that is cut, so "Assets/Mover.cs:42" remains without a slash in front.
    const std::string cwd = std::string(getcwd(buffer, sizeof(buffer))) + "/";
    struct Case
    {
        std::string raw;
        std::string expected;
    };
    // Each result that is not empty ends in a single line feed, whether or not the raw text had
    // one. The "<filename unknown>" part is removed only with two spaces before it, so in the row
    // with both forms Game:A keeps it and Game:B loses it. The RenderGameViewCameras frame ends
    // the trace: neither it nor Game:B after it is shown.
    const Case cases[] = {
        // Consecutive engine frames collapse to the last, which loses its location; the user frame keeps it.
        {"ZerozaEngine.Debug:Log (Object) (at a.cs:1)\nZerozaEngine.Logger:Log (Object) (at b.cs:2)\nGame:Update () (at c.cs:3)\n",
         "ZerozaEngine.Logger:Log (Object)\nGame:Update () (at c.cs:3)\n"},
        // An engine frame as the last line stays whole.
        {"Game:Update () (at c.cs:3)\nSystem.Thread:Run () (at t.cs:9)", "Game:Update () (at c.cs:3)\nSystem.Thread:Run () (at t.cs:9)\n"},
        // A closing line feed, or blank lines after the last frame, end the trace without adding a frame.
        {"Game:Update () (at c.cs:3)\nSystem.Thread:Run () (at t.cs:9)\n", "Game:Update () (at c.cs:3)\nSystem.Thread:Run () (at t.cs:9)\n"},
        {"System.Thread:Run () (at t.cs:9)\r\n \n\n", "System.Thread:Run () (at t.cs:9)\n"},
        // The runtime's own frame form.
        {"  at Game.Mover.Spin () [0x0001c] in " + cwd + "Assets/Mover.cs:42 \nGame:Other ()",
         "Game.Mover.Spin () (at Assets/Mover.cs:42)\nGame:Other ()\n"},
        {"Game:A ()\r\n\n  in (unmanaged) x\n(wrapper managed-to-native) Foo\n[Bracketed]\nGame:B ()", "Game:A ()\nGame:B ()\n"},
        {"Game:A () in <filename unknown>:0\nGame:B ()  in <filename unknown>:0", "Game:A () in <filename unknown>:0\nGame:B ()\n"},
        // Every occurrence on a line goes, side by side or apart.
        {"Game:A ()  in <filename unknown>:0  in <filename unknown>:0 x  in <filename unknown>:0", "Game:A () x\n"},
        {"Game:A ()\nZerozaEditor.EditorGUIUtility:RenderGameViewCameras ()\nGame:B ()", "Game:A ()\n"},
        {"C:\\proj\\Game:A ()", "C:/proj/Game:A ()\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Clean(c.raw), c.expected) << c.raw;

    core::string out("kept");
    // Null input leaves the output as it was, unlike an empty trace, which empties it.
    PostprocessStackTrace(nullptr, out);
    EXPECT_STREQ(out.c_str(), "kept");
}

// A player started from the root directory has no project folder to strip.
TEST(PostprocessStackTrace, FromTheRootDirectoryPathsStayWhole)
{
    char buffer[4096];
    // The current directory belongs to the whole process, so it is remembered here and set back as
    // soon as the cleaning is done.
    const std::string previous = getcwd(buffer, sizeof(buffer));
    ASSERT_EQ(chdir("/"), 0);
    // Adding a slash to the root directory gives "//", and both paths contain just that. Were it
    // cut out as the project folder, "/srv//Assets/Mover.cs" would turn into "/srvAssets/Mover.cs"
    // and "//host/share/Load.cs" into "host/share/Load.cs".
    const std::string raw = "  at Game.Mover.Spin () [0x0001c] in /srv//Assets/Mover.cs:42\nGame:Load () (at //host/share/Load.cs:7)";
    const std::string cleaned = Clean(raw);
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_EQ(cleaned, "Game.Mover.Spin () (at /srv//Assets/Mover.cs:42)\nGame:Load () (at //host/share/Load.cs:7)\n");
}

TEST(PostprocessStackTrace, EngineInternalFramesAreKnownByPrefix)
{
    for (const char* frame : {"ZerozaEditor.X", "ZerozaEngine.Y", "System.Z", "ZerozaScript.Lang.W"})
        EXPECT_TRUE(IsEngineInternalFrame(frame)) << frame;
    // "Systematic.X" shows that the dot is part of the prefix. The frame with a leading space
    // shows that the match starts at the very first character, so a caller has to trim the line
    // beforehand.
    for (const char* frame : {"Game.Mover", "Systematic.X", " ZerozaEngine.Y"})
        EXPECT_FALSE(IsEngineInternalFrame(frame)) << frame;
}

TEST(DebuggerAgentOptions, AreTheSocketServerForm)
{
    EXPECT_STREQ(BuildDebuggerAgentOptions().c_str(), "--debugger-agent=transport=dt_socket,embedding=1,server=y,suspend=n");
}

using ManagedExceptionTextTest = ScriptingTest;

TEST_F(ManagedExceptionTextTest, ExceptionTextComesFromManagedCodeWithACleanedTrace)
{
    ScriptingExceptionPtr exception = ScriptingCreateInvalidOperationException("broken");
    auto* managed = static_cast<System::Exception*>(exception.managed);
    // The exception is created but not thrown here, so the trace is written straight into its
    // field. It mixes both frame forms: two engine frames, then one user frame in the runtime's
    // own form.
    managed->_stackTraceString =
        System::String::FromUtf8("ZerozaEngine.A:B () (at x.cs:1)\nZerozaEngine.C:D () (at y.cs:2)\n  at Game.E () [0x00010] in Game.cs:7");
    ManagedExceptionText text;
    ExtractManagedExceptionText(exception.managed, text);
    EXPECT_STREQ(text.message.c_str(), "InvalidOperationException: broken");
    // A:B is dropped in favour of C:D, the last of the engine run, which loses its location. The
    // user frame keeps its own, rewritten from "in Game.cs:7" to "(at Game.cs:7)".
    EXPECT_STREQ(text.processedStackTrace.c_str(), "ZerozaEngine.C:D ()\nGame.E () (at Game.cs:7)\n");
    EXPECT_EQ(text.line, -1);

    LogScriptingException(exception.managed, nullptr, 0, nullptr, 1);
    ASSERT_EQ(s_Logs.size(), 1u);
    EXPECT_EQ(s_Logs[0].strippedStackTrace, "ZerozaEngine.C:D ()\nGame.E () (at Game.cs:7)\n");
}

TEST_F(ManagedExceptionTextTest, NothingIsAskedOnceTheManagerIsGoing)
{
    SetScriptingManagerActive(false);
    ManagedExceptionText text;
    // Text set beforehand tells an untouched result apart from one that was emptied.
    text.message = "before";
    ExtractManagedExceptionText(ScriptingCreateInvalidOperationException("x").managed, text);
    EXPECT_STREQ(text.message.c_str(), "before");
    // The flag is global, so it has to be switched on again for the tests that follow.
    SetScriptingManagerActive(true);
}
}

// The log's stack-trace hook asks "ZerozaEngine.dll" for the trace; this stand-in answers with a set text.
namespace TraceStandIns {
// constinit makes the image ready before any dynamic initialization, so reflection code that runs
// during startup can refer to it.
constinit rt::Image gEngineImage{"ZerozaEngine", "ZerozaEngine.dll"};
// Returned as a new managed string on each ExtractStackTrace call, as long as gNotText is null.
std::string gTrace;
// When set, what the stand-ins hand back instead of text: a downloaded engine
// assembly may declare its answers as any object.
System::Object* gNotText = nullptr;

// Takes the place of the engine's utility class. Its methods deal in plain Object pointers, so
// they can hand back something that is not a string.
class StackTraceUtility final : public System::Object {
  RT_CLASS(StackTraceUtility, System::Object)

 public:
  static System::Object* ExtractStackTrace() { return gNotText != nullptr ? gNotText : System::String::FromUtf8(gTrace); }
  // Ignores the exception and gives the same object for both outputs. With gNotText null, both
  // come back null.
  static void ExtractObjectsFromException(System::Object*, System::Object*& message, System::Object*& stackTrace) {
    message = gNotText;
    stackTrace = gNotText;
  }
};
}  // namespace TraceStandIns

RT_REFLECT(TraceStandIns::StackTraceUtility) {
  b.Describe("ZerozaEngine", "StackTraceUtility", TraceStandIns::gEngineImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("ExtractStackTrace", &TraceStandIns::StackTraceUtility::ExtractStackTrace);
  b.Method("ExtractObjectsFromException", &TraceStandIns::StackTraceUtility::ExtractObjectsFromException);
  // Parameters count from 0, which is the exception. Numbers 1 and 2 are the outputs for message
  // and trace, and are marked as such.
  b.Parameter(1, rt::kParamOut);
  b.Parameter(2, rt::kParamOut);
}

namespace
{
class LogStackTraceTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        // The list must contain "ZerozaEngine.dll", the assembly in which the hook looks for its
        // utility class. It can only be opened once the base fixture is set up.
        ReopenAssemblies({{"ZerozaEngine.CoreModule.dll", 0}, {"ZerozaEngine.dll", 0}, {"Assembly-CSharp.dll", 2}});
    }
    // Clears the globals too, since a leftover object or trace would be the answer in the next
    // test.
    void TearDown() override
    {
        TraceStandIns::gTrace.clear();
        TraceStandIns::gNotText = nullptr;
        ReopenDefaultAssemblies();
        ScriptingTest::TearDown();
    }
};

// A deep recursion's trace runs far past any fixed format buffer; it must reach the log whole, with its note
// (which cleaning drops as a bracketed line).
TEST_F(LogStackTraceTest, LongTracesKeepEveryFrameAndTheFileLineNote)
{
    struct Case
    {
        size_t frames;
        int32_t mode;
    };
    // 2000 frames of about 50 characters make more than 100000 bytes, against about 140 for 3
    // frames. Both lengths run with and without the note.
    const Case cases[] = {{3, 0}, {3, kLogNoFileLineNote}, {2000, 0}, {2000, kLogNoFileLineNote}};
    for (const Case& c : cases)
    {
        // Frame 0 reads "Game.Recurse:Step0 () (at Assets/Recurse.cs:1)". These are user frames
        // already in the log's form, so cleaning must return them unchanged.
        std::string trace;
        for (size_t i = 0; i < c.frames; ++i)
            trace += "Game.Recurse:Step" + std::to_string(i) + " () (at Assets/Recurse.cs:" + std::to_string(i + 1) + ")\n";
        TraceStandIns::gTrace = trace;
        core::string processed;
        core::string raw;
        const LogStackTraceLocation location =
            ExtractManagedStackTraceForLog("message", processed, raw, core::string("Log.cs"), 12, 0, c.mode, 0, false);
        // The trace already ends in a line feed and the note brings another, so an empty line
        // separates the two.
        const std::string expectedRaw = (c.mode & kLogNoFileLineNote) != 0 ? trace : trace + "\n[Log.cs line 12]";
        EXPECT_TRUE(location.found) << c.frames;
        EXPECT_EQ(raw.size(), expectedRaw.size()) << c.frames << " mode " << c.mode;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts.
        EXPECT_TRUE(std::string(raw.c_str()) == expectedRaw) << c.frames << " mode " << c.mode;
        EXPECT_TRUE(std::string(processed.c_str()) == trace) << c.frames << " mode " << c.mode;
    }
}

// Text handed back as another kind of object is no text: read as a string, a
// box's value would be taken for a length and the read would run off its end.
TEST_F(LogStackTraceTest, AnswersThatAreNotStringsGiveNoText)
{
    const int32_t huge = 1 << 24;
    // Two kinds of wrong answer: a box whose value, 16777216, would be read as a length, and an
    // ordinary object without any text.
    ScriptingObjectPtr notText[] = {ScriptingObjectBox(GetMonoManagerCommonClasses().int32, &huge, sizeof huge),
                                    ScriptingObjectNew(BridgeTests::Base::StaticClass())};
    CoreScriptingClasses* classes = GetCoreScriptingClasses();
    // The class table is shared, so the method it held is remembered and put back at the end of
    // the test.
    const ScriptingMethodPtr extract = classes->stackTraceUtility_ExtractStringFromExceptionInternal;
    // Exception texts now come from the test class as well. The 3 counts the exception and the two
    // outputs.
    classes->stackTraceUtility_ExtractStringFromExceptionInternal =
        ScriptingFindMethod(TraceStandIns::StackTraceUtility::StaticClass(), "ExtractObjectsFromException", 3);
    ASSERT_NE(classes->stackTraceUtility_ExtractStringFromExceptionInternal, nullptr);
    for (ScriptingObjectPtr object : notText)
    {
        ASSERT_NE(object, nullptr);
        TraceStandIns::gNotText = static_cast<System::Object*>(object);
        core::string processed("kept");
        core::string raw("kept");
        ExtractManagedStackTraceForLog("message", processed, raw, core::string("Log.cs"), 12, 0, 0, 0, false);
        // The raw text is emptied, while the processed text keeps what the caller had in it.
        EXPECT_STREQ(raw.c_str(), "");
        EXPECT_STREQ(processed.c_str(), "kept");

        ManagedExceptionText text;
        text.message = "before";
        ExtractManagedExceptionText(ScriptingCreateInvalidOperationException("x").managed, text);
        // The message also keeps its earlier value, and both trace fields stay empty.
        EXPECT_STREQ(text.message.c_str(), "before");
        EXPECT_STREQ(text.stackTrace.c_str(), "");
        EXPECT_STREQ(text.processedStackTrace.c_str(), "");
    }
    classes->stackTraceUtility_ExtractStringFromExceptionInternal = extract;
}

// An exception whose text comes back as no text still names itself in the log:
// an empty line would hide which exception was thrown.
TEST_F(LogStackTraceTest, ExceptionsWithNoTextAreLoggedByTheirClassName)
{
    const int32_t value = 7;
    // The null entry covers a method that runs but fills in neither output. The other two return
    // objects that are not strings.
    ScriptingObjectPtr notText[] = {nullptr, ScriptingObjectBox(GetMonoManagerCommonClasses().int32, &value, sizeof value),
                                    ScriptingObjectNew(BridgeTests::Base::StaticClass())};
    CoreScriptingClasses* classes = GetCoreScriptingClasses();
    const ScriptingMethodPtr extract = classes->stackTraceUtility_ExtractStringFromExceptionInternal;
    classes->stackTraceUtility_ExtractStringFromExceptionInternal =
        ScriptingFindMethod(TraceStandIns::StackTraceUtility::StaticClass(), "ExtractObjectsFromException", 3);
    ASSERT_NE(classes->stackTraceUtility_ExtractStringFromExceptionInternal, nullptr);
    for (ScriptingObjectPtr object : notText)
    {
        TraceStandIns::gNotText = static_cast<System::Object*>(object);
        s_Logs.clear();
        LogScriptingException(ScriptingCreateInvalidOperationException("x").managed, nullptr, 0, nullptr, 1);
        ASSERT_EQ(s_Logs.size(), 1u);
        // The class name stands alone, without its namespace and without the "x" the exception was
        // made with, because that message could not be read.
        EXPECT_EQ(s_Logs[0].message, "InvalidOperationException");
        s_Logs.clear();
        LogScriptingException(ScriptingCreateInvalidOperationException("x").managed, nullptr, 0, "While loading: ", 1);
        ASSERT_EQ(s_Logs.size(), 1u);
        // The prefix goes in front of the class name as it is. The colon and the space come from
        // the caller's text and are not added by the logger.
        EXPECT_EQ(s_Logs[0].message, "While loading: InvalidOperationException");
    }
    // Later tests use the same table and need the method that was there before.
    classes->stackTraceUtility_ExtractStringFromExceptionInternal = extract;
}
}
