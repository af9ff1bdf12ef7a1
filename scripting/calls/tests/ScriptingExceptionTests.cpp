/*
 * Checks how native code creates, raises and logs managed exceptions. Outside a compiled job a
 * creator makes a managed object; with the job context set it makes a native record instead, which
 * the test has to free and whose raising ends the process. Logging asks a managed handler first,
 * and when that does not take the exception an entry goes to the captured log that the tests
 * inspect. The job context, the handler and logging switches and the class table are shared state,
 * so tests or the fixture's teardown restore them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdio>

#include "core/utilities/GlobalCallbacks.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
class ScriptingExceptionTest : public ScriptingTest
{
protected:
    // Some tests leave the job context set when they end, and a failed ASSERT_ can return before a
    // switch is put back. Without the resets here the next test would create native records or see
    // no log entries.
    void TearDown() override
    {
        SetCurrentThreadJobContext(0);
        ZerozaEngine::Debug::s_HandlerTakesExceptions = false;
        ZerozaEngine::Debug::s_LoggingEnabled = true;
        ScriptingTest::TearDown();
    }

    // The child shows its fatal log entry on standard error, where the death test looks.
    static void RaiseInChild(ScriptingExceptionPtr exception)
    {
        // The plus sign turns the lambda into a plain function pointer. The callback is registered
        // in the child only, so it ends with that process.
        GetGlobalCallbacks().log.Register(+[](const LogEntry& entry, int32_t, bool) { std::fprintf(stderr, "%s\n", entry.message); });
        RaiseManagedException(exception);
    }

    // Needs an exception with a managed object; a deferred one has a null pointer there.
    static std::string ClassOf(const ScriptingExceptionPtr& exception)
    {
        return ScriptingClassGetName(ScriptingObjectGetClass(exception.managed));
    }
    static std::string MessageOf(const ScriptingExceptionPtr& exception)
    {
        // Reads the message field of the exception object directly, so the result is the stored
        // text and not one composed by a property.
        auto* managed = static_cast<System::Exception*>(exception.managed);
        return ScriptingStringToCoreString(managed->_message).c_str();
    }
};

TEST_F(ScriptingExceptionTest, CreatorsMakeManagedExceptionsOfTheirClass)
{
    struct Case
    {
        ScriptingExceptionPtr exception;
        const char* className;
        const char* message;
    };
    const Case cases[] = {
        {ScriptingCreateArgumentException("bad %d", 1), "ArgumentException", "bad 1"},
        {ScriptingCreateNullReferenceException("gone %s", "x"), "NullReferenceException", "gone x"},
        {ScriptingCreateInvalidOperationException("no"), "InvalidOperationException", "no"},
        {ScriptingCreateIndexOutOfRangeException("%d", 9), "IndexOutOfRangeException", "9"},
        {ScriptingCreateNotSupportedException("never"), "NotSupportedException", "never"},
        {ScriptingCreateNullReferenceExceptionNoMessage(), "NullReferenceException", ""},
        {ScriptingCreateZerozaException("engine %s", "says no"), "ZerozaException", "engine says no"},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.exception.managed, nullptr) << c.className;
        // Only the managed half is set outside a compiled job, so there is no native record to
        // free.
        EXPECT_EQ(c.exception.native, nullptr);
        EXPECT_EQ(ClassOf(c.exception), c.className);
        EXPECT_EQ(MessageOf(c.exception), c.message);
    }
    ScriptingExceptionPtr argumentNull = ScriptingCreateArgumentNullException("_zeroza_self");
    EXPECT_EQ(ClassOf(argumentNull), "ArgumentNullException");
}

TEST_F(ScriptingExceptionTest, LongMessagesAreCutNotRejected)
{
    const std::string text(6000, 'x');
    ScriptingExceptionPtr exception = ScriptingCreateArgumentException("%s", text.c_str());
    // One byte is kept for the terminating zero: a size of 5120 leaves 5119 of the 6000 bytes.
    EXPECT_EQ(MessageOf(exception).size(), kScriptingExceptionMessageSize - 1);
}

TEST_F(ScriptingExceptionTest, LongMessagesAreCutBetweenCharacters)
{
    // 6000 bytes of two-byte characters: the cut at 5119 bytes falls inside one.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "\xC3\xA9";
    // With two bytes to a character, 5119 bytes would hold 2559 characters and half of another.
    // The cut therefore moves back one byte to 5118.
    const std::string kept = text.substr(0, kScriptingExceptionMessageSize - 2);
    const char* t = text.c_str();
    struct Case
    {
        const char* creator;
        // Plain function pointers give the creators one common shape. The text is passed as the
        // argument of a %s format, so it goes through the formatting that does the cutting.
        ScriptingExceptionPtr (*create)(const char* text);
    };
    const Case cases[] = {
        {"Argument", [](const char* m) { return ScriptingCreateArgumentException("%s", m); }},
        {"NullReference", [](const char* m) { return ScriptingCreateNullReferenceException("%s", m); }},
        {"InvalidOperation", [](const char* m) { return ScriptingCreateInvalidOperationException("%s", m); }},
        {"IndexOutOfRange", [](const char* m) { return ScriptingCreateIndexOutOfRangeException("%s", m); }},
        {"NotSupported", [](const char* m) { return ScriptingCreateNotSupportedException("%s", m); }},
        {"Zeroza", [](const char* m) { return ScriptingCreateZerozaException("%s", m); }},
        {"NullCheck",
         [](const char* m) {
             // ScriptingNullCheck returns a flag and puts its exception into the slot, so the
             // wrapper hands back the slot to fit the other creators.
             ScriptingExceptionPtr slot;
             ScriptingNullCheck(nullptr, slot, "%s", m);
             return slot;
         }},
    };
    for (const Case& c : cases)
    {
        const ScriptingExceptionPtr managed = c.create(t);
        ASSERT_NE(managed.managed, nullptr) << c.creator;
        const std::string message = MessageOf(managed);
        EXPECT_EQ(message.size(), kept.size()) << c.creator;
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes.
        EXPECT_TRUE(message == kept) << c.creator;

        // The same creator now builds a native record, whose message has to be cut at the same
        // place.
        SetCurrentThreadJobContext(kJobContextCompiledJob);
        const ScriptingExceptionPtr deferred = c.create(t);
        // Reset at once, because the next case starts by creating a managed exception and would
        // otherwise get a record.
        SetCurrentThreadJobContext(0);
        ASSERT_NE(deferred.native, nullptr) << c.creator;
        EXPECT_TRUE(std::string(deferred.native->message.c_str()) == kept) << c.creator;
        FreeDeferredExceptionRecord(deferred.native);
    }
}

TEST_F(ScriptingExceptionTest, DeferredModeBuildsNativeRecordsOnly)
{
    // Stays set until the teardown, so everything created in this test is a native record.
    SetCurrentThreadJobContext(kJobContextCompiledJob);
    ScriptingExceptionPtr argumentNull = ScriptingCreateArgumentNullException("values");
    ASSERT_EQ(argumentNull.managed, nullptr);
    ASSERT_NE(argumentNull.native, nullptr);
    // The native name is qualified with :: and differs from the managed class name, which is
    // ArgumentNullException.
    EXPECT_STREQ(argumentNull.native->name.c_str(), "System::NullArgumentException");
    EXPECT_STREQ(argumentNull.native->message.c_str(), "values");
    ScriptingExceptionPtr engine = ScriptingCreateZerozaException("job %d failed", 3);
    ASSERT_NE(engine.native, nullptr);
    EXPECT_STREQ(engine.native->name.c_str(), "ZerozaEngine::ZerozaException");
    EXPECT_STREQ(engine.native->message.c_str(), "job 3 failed");
    ScriptingExceptionPtr slot;
    // 0 means that the pointer is there. For a null pointer the next line gets 1, and the
    // exception is in the slot.
    EXPECT_EQ(ScriptingNullCheck(&slot, slot, "unused"), 0);
    EXPECT_EQ(ScriptingNullCheck(nullptr, slot, "missing %s", "thing"), 1);
    ASSERT_NE(slot.native, nullptr);
    EXPECT_STREQ(slot.native->message.c_str(), "missing thing");
    // Raising a deferred exception ends the process, so it is done in a child. The parent's copy
    // of the record survives and is freed below.
    EXPECT_DEATH(RaiseInChild(argumentNull), "System::NullArgumentException: values");
    for (ScriptingExceptionPtr created : {argumentNull, engine, slot})
        FreeDeferredExceptionRecord(created.native);
}

TEST_F(ScriptingExceptionTest, DeferredRaiseNamesWhatIsMissing)
{
    SetCurrentThreadJobContext(kJobContextCompiledJob);
    ScriptingExceptionPtr unnamed = ScriptingCreateSystemException("", "");
    // Emptying the name in the record itself makes sure the raise finds none; it then puts a fixed
    // text in place of each missing part.
    unnamed.native->name.Resize(0);
    EXPECT_DEATH(RaiseInChild(unnamed), "Exception name is missing: Exception message is missing");
    FreeDeferredExceptionRecord(unnamed.native);
    // Here neither pointer is set, so there is no record to take a name from, and the raise
    // reports that with a text of its own.
    EXPECT_DEATH(RaiseInChild(ScriptingExceptionPtr{}), "FulmenException: FulmenException data is null");
}

TEST_F(ScriptingExceptionTest, LoggingHonoursTheManagedHandlerAndTheLoggingSwitch)
{
    ScriptingExceptionPtr exception = ScriptingCreateInvalidOperationException("broken");
    ZerozaEngine::Debug::s_HandlerTakesExceptions = true;
    LogScriptingException(exception.managed, nullptr, 0, nullptr, 1);
    EXPECT_TRUE(s_Logs.empty()) << "the managed handler took it";

    // The handler is switched off again, so that the empty log below can be put down to the
    // logging switch alone.
    ZerozaEngine::Debug::s_HandlerTakesExceptions = false;
    ZerozaEngine::Debug::s_LoggingEnabled = false;
    LogScriptingException(exception.managed, nullptr, 0, nullptr, 1);
    EXPECT_TRUE(s_Logs.empty()) << "logging is off";

    ZerozaEngine::Debug::s_LoggingEnabled = true;
    LogScriptingException(exception.managed, nullptr, 12, "While loading: ", 1);
    ASSERT_EQ(s_Logs.size(), 1u);
    // The entry is built from the extra message, the class name, a colon and the exception's own
    // message.
    EXPECT_EQ(s_Logs[0].message, "While loading: InvalidOperationException: broken");
    EXPECT_EQ(s_Logs[0].exceptionType, "InvalidOperationException");
    EXPECT_EQ(s_Logs[0].mode, kLogScriptingExceptionMode);
}

// The exception's own text may be longer than any formatting buffer (a message
// made from a managed string is not cut): the extra message goes in front of all of it.
TEST_F(ScriptingExceptionTest, AnExtraMessageKeepsTheWholeExceptionTextBehindIt)
{
    std::string wide;
    for (int i = 0; i < 8000; ++i)
        wide += "\xC3\xA9";
    const std::string cases[] = {"short", std::string(20000, 'x'), wide};
    for (const std::string& text : cases)
    {
        SCOPED_TRACE(text.size());
        s_Logs.clear();
        // This creator takes the text without formatting it and so does not cut it. The assertion
        // below confirms that, since the test would prove little with a shortened text.
        ScriptingExceptionPtr exception = ScriptingCreateSystemException("InvalidOperationException", text.c_str());
        ASSERT_EQ(MessageOf(exception), text);
        LogScriptingException(exception.managed, nullptr, 0, "While loading: ", 1);
        ASSERT_EQ(s_Logs.size(), 1u);
        // The fixed part is 42 bytes long, so the text of 20000 bytes has to give an entry of
        // 20042.
        EXPECT_EQ(s_Logs[0].message.size(), std::string("While loading: InvalidOperationException: ").size() + text.size());
        EXPECT_TRUE(s_Logs[0].message == "While loading: InvalidOperationException: " + text);
    }
}

TEST_F(ScriptingExceptionTest, ConstructorsRunLoggedAndTheObjectIsKept)
{
    // An exception thrown by the constructor would appear in the log, so the empty log shows that
    // it ran to its end.
    ScriptingObjectPtr seconds = ScriptingObjectNewAndConstructLogged(ZerozaEngine::WaitForSeconds::StaticClass());
    EXPECT_NE(seconds, nullptr);
    EXPECT_TRUE(s_Logs.empty());
}
TEST_F(ScriptingExceptionTest, AnExceptionOfTheManagedLogHandlerIsLoggedNatively)
{
    CoreScriptingClasses* classes = GetCoreScriptingClasses();
    // The table belongs to the whole process, so the real handler is kept here to be put back.
    const ScriptingMethodPtr handler = classes->debug_CallOverridenDebugHandler;
    classes->debug_CallOverridenDebugHandler = ScriptingFindMethod(BridgeTests::Receiver::StaticClass(), "ThrowingLogHandler", 2);
    ASSERT_NE(classes->debug_CallOverridenDebugHandler, nullptr);

    ScriptingExceptionPtr exception = ScriptingCreateInvalidOperationException("broken");
    LogScriptingException(exception.managed, nullptr, 0, nullptr, 1);
    // Put back before the assertions, because a failed ASSERT_ returns from the test at once.
    classes->debug_CallOverridenDebugHandler = handler;

    // The handler's own exception is logged first, then the one it was asked about. Exactly two
    // entries also show that the handler is not asked about its own failure, which would go round
    // in a circle.
    ASSERT_EQ(s_Logs.size(), 2u);
    EXPECT_EQ(s_Logs[0].message, "InvalidOperationException: handler broke");
    EXPECT_EQ(s_Logs[1].message, "InvalidOperationException: broken");

    s_Logs.clear();
    ZerozaEngine::Debug::s_HandlerTakesExceptions = true;
    LogScriptingException(exception.managed, nullptr, 0, nullptr, 1);
    EXPECT_TRUE(s_Logs.empty()) << "the restored handler is asked again";
}

// Once the assemblies are closed there is no managed handler to ask: an exception
// logged then (during shutdown) is one entry, not one error per class the
// handler's table would look for in no assembly.
TEST_F(ScriptingExceptionTest, AnExceptionLoggedWhileTheAssembliesAreClosedIsOneEntry)
{
    // Made before the assemblies are closed, as creating it needs its managed class.
    ScriptingExceptionPtr exception = ScriptingCreateInvalidOperationException("late");
    CloseScriptingAssemblies(Assemblies());
    LogScriptingException(exception.managed, nullptr, 0, nullptr, 1);
    // The entries are copied before the assemblies are reopened, so nothing logged while opening
    // is counted. Reopening comes before the assertions so that an early return cannot leave the
    // assemblies closed.
    const std::vector<CapturedLog> logged = s_Logs;
    ReopenDefaultAssemblies();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].exceptionType, "InvalidOperationException");
}
}
