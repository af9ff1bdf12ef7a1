/*
 * Drives RunWrapper and the argument holders through a small fake native call and checks which
 * exception the managed caller gets. Four of the tests go through ProbeWrapper, which notes what
 * happened in the global gProbe, and SetUp resets that record before a test starts. The last two
 * use the pointer-holder receiver and the object holders directly. EngineObject supplies managed
 * objects bound to the address of a local int, which is compared but not read through.
 */
#include <gtest/gtest.h>

#include <string>

#include "bindings/frame/WrapperFrame.h"
#include "bindings/tests/BindingTestSupport.h"
#include <exception>
#include "core/scripting/ScriptingWrapperLayout.h"
#include "objects/types/Object.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
// What the probe wrapper's native operation saw.
struct ProbeRecord
{
    int calls = 0;
    bool stringConverted = false;
    std::string text;
    // Written by the sentinel's destructor, so it holds a result only once the wrapper's body has
    // been left.
    bool heldWhileRaising = false;
};
ProbeRecord gProbe;

// A wrapper shaped like an instance member with a string, a required object
// argument and a string out parameter, whose native operation can fail.
// Stands for the frame's holders: it notes whether an exception was already in flight when it went.
struct HolderSentinel
{
    // uncaught_exceptions counts exceptions thrown but not yet caught on this thread. Leaving the
    // body by a plain return gives 0 and records false; unwinding out of it gives at least 1 and
    // records true.
    ~HolderSentinel() { gProbe.heldWhileRaising = std::uncaught_exceptions() > 0; }
};

// Failure is reported by assigning `exception` and returning normally; the raise is left to
// RunWrapper, once the lambda and its locals are done.
void ProbeWrapper(ScriptingObjectPtr self, ScriptingStringPtr text, ScriptingObjectPtr required, ScriptingStringPtr* out,
                  bool fail)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        // Declared first and so destroyed last: what it notes covers the four holders below as
        // well.
        HolderSentinel sentinel;
        ScriptingObjectArgument receiver(self);
        ScriptingStringArgument textArgument(text);
        ScriptingObjectArgument requiredArgument(required);
        ScriptingStringOutArgument outArgument(out);
        // The receiver is tested first and || stops there, so a bad receiver wins over a bad
        // required argument.
        if (ResolveReceiver(receiver, exception) == nullptr || ResolveRequiredArgument(requiredArgument, "shader", exception) == nullptr)
        {
            // Noted on the early exit alone, to show that the text was not converted for a call
            // that never reached the native operation.
            gProbe.stringConverted = textArgument.IsConverted();
            return;
        }
        ++gProbe.calls;
        gProbe.text = textArgument.EnsureConverted().c_str();
        // Filled before the failure is set, so a failing call still leaves "filled" in the
        // caller's slot.
        outArgument.GetString() = "filled";
        if (fail)
            exception = ScriptingCreateInvalidOperationException("native says %s", "no");
    });
}

class WrapperFrameTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        gProbe = ProbeRecord();
    }

    // A managed engine object bound to a native address, or (null) one whose native object is gone.
    static ScriptingObjectPtr EngineObject(void* native)
    {
        ScriptingObjectPtr object = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        // A null native gives the destroyed case: the managed object exists while its cached
        // pointer is null.
        SetCachedPtrOnScriptingWrapper(object, native);
        return object;
    }
};

TEST_F(WrapperFrameTest, NullOrDestroyedReceiverRaisesBareNullReferenceWithoutConverting)
{
    int native = 0;
    ScriptingStringPtr text = ScriptingStringNew("a text long enough to live on the heap, not in place");
    for (ScriptingObjectPtr receiver : {ScriptingObjectPtr(nullptr), EngineObject(nullptr)})
    {
        ScriptingStringPtr slot = nullptr;
        const RaisedException raised = CatchManaged([&] { ProbeWrapper(receiver, text, EngineObject(&native), &slot, false); });
        EXPECT_EQ(raised.className, "NullReferenceException");
        EXPECT_EQ(raised.message, "");
        EXPECT_FALSE(gProbe.stringConverted);
        ASSERT_NE(slot, nullptr) << "the out slot is written even when raising";
        EXPECT_EQ(ScriptingStringToCoreString(slot), "");
    }
    // Checked after the loop because calls adds up over both receivers.
    EXPECT_EQ(gProbe.calls, 0);
}

TEST_F(WrapperFrameTest, NullRequiredArgumentNamesTheParameter)
{
    int native = 0;
    // The text and the out pointer are null too, yet only the required argument may be reported.
    const RaisedException raised = CatchManaged([&] { ProbeWrapper(EngineObject(&native), nullptr, EngineObject(nullptr), nullptr, false); });
    EXPECT_EQ(raised.className, "ArgumentNullException");
    EXPECT_EQ(raised.paramName, "shader");
    EXPECT_EQ(gProbe.calls, 0);
}

TEST_F(WrapperFrameTest, NativeFailureIsRaisedAfterEveryHolderIsGone)
{
    int native = 0;
    const std::string longText(300, 'x');
    ScriptingStringPtr text = ScriptingStringNew(longText.c_str());
    ScriptingStringPtr slot = nullptr;
    const RaisedException raised = CatchManaged([&] { ProbeWrapper(EngineObject(&native), text, EngineObject(&native), &slot, true); });
    EXPECT_EQ(raised.className, "InvalidOperationException");
    EXPECT_EQ(raised.message, "native says no");
    EXPECT_EQ(gProbe.text, longText);
    EXPECT_FALSE(gProbe.heldWhileRaising) << "the holders are gone before the exception is raised";
    EXPECT_EQ(ScriptingStringToCoreString(slot), "filled");
}

TEST_F(WrapperFrameTest, SuccessfulCallConvertsNullStringToEmpty)
{
    int native = 0;
    ScriptingStringPtr slot = nullptr;
    // Called without CatchManaged, since no exception is expected here.
    ProbeWrapper(EngineObject(&native), nullptr, EngineObject(&native), &slot, false);
    EXPECT_EQ(gProbe.calls, 1);
    EXPECT_EQ(gProbe.text, "");
    EXPECT_EQ(ScriptingStringToCoreString(slot), "filled");
}

TEST_F(WrapperFrameTest, ReleasedPeerOfAPointerHolderRaisesArgumentNullForSelf)
{
    int peer = 0;
    auto member = [](ScriptingObjectPtr self) {
        return RunWrapper([&](ScriptingExceptionPtr& exception) { return ResolvePointerHolderReceiver(self, exception) != nullptr; });
    };
    EXPECT_TRUE(member(EngineObject(&peer)));
    for (ScriptingObjectPtr released : {ScriptingObjectPtr(nullptr), EngineObject(nullptr)})
    {
        const RaisedException raised = CatchManaged([&] { member(released); });
        EXPECT_EQ(raised.className, "ArgumentNullException");
        // The test passes no parameter name; this one comes from ResolvePointerHolderReceiver
        // itself.
        EXPECT_EQ(raised.paramName, "_zeroza_self");
    }
}

TEST_F(WrapperFrameTest, ObjectArgumentsResolveOnceEachAndIndependently)
{
    int first = 0;
    int second = 0;
    ScriptingObjectPtr object = EngineObject(&first);
    ScriptingObjectArgument a(object);
    ScriptingObjectArgument b(object);
    EXPECT_EQ(a.Resolve(), &first);
    // `a` has resolved by now and `b` has not, so only `b` may see the new pointer.
    SetCachedPtrOnScriptingWrapper(object, &second);
    EXPECT_EQ(a.Resolve(), &first) << "the pointer is read once per call";
    EXPECT_EQ(b.Resolve(), &second) << "each holder resolves for itself";
}
}
