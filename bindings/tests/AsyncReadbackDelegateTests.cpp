/*
 * Checks how the readback manager runs managed completion delegates, using a test device that
 * finishes requests when told to. A test requests a buffer, attaches a delegate bound to a static
 * Listener method, lets the device complete the request and calls Update, which is where waiting
 * delegates run. The delegate gets a managed copy of the request handle, which Listener stores in
 * a static list for the test to compare with the native handle. Because that list is shared by the
 * whole program, the fixture clears it before each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/textures/AsyncReadback.h"
#include "graphics/textures/tests/ReadbackTestDevice.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace ReadbackDelegateTests
{
// The managed request handle, passed to the completion delegate.
struct Request
{
    RT_STRUCT(Request)
    void* m_Ptr;
    // Signed here while the native handle's version is unsigned, so comparisons must cast one
    // side.
    int32_t m_Version;
};

class Listener final : public System::Object
{
    RT_CLASS(Listener, System::Object)

public:
    static void OnDone(Request request) { s_Seen.push_back(request); }
    static void Throw(Request) { rt::ThrowInvalidOperation("the listener failed"); }
    static inline std::vector<Request> s_Seen;
};
}

RT_REFLECT(ReadbackDelegateTests::Request)
{
    // Sequential layout keeps the pointer first and the 32-bit version after it, in the order the
    // struct declares them.
    b.Describe("ZerozaEngine.Rendering", "AsyncGPUReadbackRequest", ZerozaEngine::gCoreModuleImage,
               rt::kTypePublic | rt::kTypeSequentialLayout);
    b.FieldOfType("m_Ptr", &ReadbackDelegateTests::Request::m_Ptr, rt::ClassOf<void*>(), rt::kFieldPublic);
    b.Field("m_Version", &ReadbackDelegateTests::Request::m_Version);
}
RT_REFLECT(ReadbackDelegateTests::Listener)
{
    b.Describe("ReadbackDelegateTests", "Listener", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSealed);
    b.Method("OnDone", &ReadbackDelegateTests::Listener::OnDone);
    b.Method("Throw", &ReadbackDelegateTests::Listener::Throw);
}

namespace
{
using namespace ReadbackDelegateTests;
using Completion = rt::Action<Request>;

class AsyncReadbackDelegateTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        Listener::s_Seen.clear();
    }
    static ScriptingObjectPtr Done() { return Completion::BindStatic<&Listener::OnDone, Listener>(); }
    static ScriptingObjectPtr Throwing() { return Completion::BindStatic<&Listener::Throw, Listener>(); }

    // Declaration order matters: members are destroyed in reverse, so the manager goes first, then
    // the scope that makes the device current, and the device last.
    ReadbackDevice m_Device;
    CurrentGfxDeviceScope m_Scope{m_Device};
    AsyncReadbackManager m_Manager;
};

bool SameHandle(const Request& seen, const AsyncGPUReadbackRequest& request)
{
    // Pointer and version must both agree, since a handle with the same pointer but another
    // version does not name the same request.
    return seen.m_Ptr == request.request && uint32_t(seen.m_Version) == request.version;
}
} // namespace

TEST_F(AsyncReadbackDelegateTest, DelegateRunsWithItsHandleOnceTheRequestCompletes)
{
    const AsyncGPUReadbackRequest request = m_Manager.RequestBuffer(3, 64, 16, 0, nullptr);
    ASSERT_NE(request.request, nullptr);
    m_Manager.SetScriptingCallback(request, Done());
    // The device has not completed anything yet, so this Update must leave the delegate waiting.
    m_Manager.Update();
    EXPECT_TRUE(Listener::s_Seen.empty()) << "still in progress";

    m_Device.CompleteAll();
    m_Manager.Update();
    ASSERT_EQ(Listener::s_Seen.size(), 1u);
    EXPECT_TRUE(SameHandle(Listener::s_Seen[0], request));
    m_Manager.Update();
    EXPECT_EQ(Listener::s_Seen.size(), 1u) << "a callback runs once";
    // The finished request has gone back to the manager's free list.
    EXPECT_EQ(m_Manager.GetFreeCount(), 1u);
}

TEST_F(AsyncReadbackDelegateTest, CompletedRequestRunsTheDelegateAtOnce)
{
    const AsyncGPUReadbackRequest request = m_Manager.RequestBuffer(3, 64, 16, 0, nullptr);
    m_Device.CompleteAll();
    m_Manager.SetScriptingCallback(request, Done());
    ASSERT_EQ(Listener::s_Seen.size(), 1u);
    EXPECT_TRUE(SameHandle(Listener::s_Seen[0], request));

    m_Manager.SetScriptingCallback(request, nullptr);
    // Same request pointer, but version + 1 does not match the live request, so the delegate is
    // dropped without a call.
    m_Manager.SetScriptingCallback(AsyncGPUReadbackRequest{request.request, request.version + 1}, Done());
    EXPECT_EQ(Listener::s_Seen.size(), 1u) << "a null delegate and a stale handle do nothing";
}

TEST_F(AsyncReadbackDelegateTest, ThrowingDelegateIsLoggedAndTheManagerGoesOn)
{
    const AsyncGPUReadbackRequest failing = m_Manager.RequestBuffer(3, 64, 16, 0, nullptr);
    const AsyncGPUReadbackRequest next = m_Manager.RequestBuffer(4, 64, 16, 0, nullptr);
    m_Manager.SetScriptingCallback(failing, Throwing());
    // Two requests finish in the same Update, so an exception that escaped the first delegate
    // would keep the second from running.
    m_Manager.SetScriptingCallback(next, Done());
    m_Device.CompleteAll();
    m_Manager.Update();
    EXPECT_EQ(Listener::s_Seen.size(), 1u) << "the other request's delegate still ran";
    ASSERT_EQ(s_Logs.size(), 1u);
    EXPECT_EQ(s_Logs[0].exceptionType, "InvalidOperationException");
    EXPECT_NE(s_Logs[0].message.find("the listener failed"), std::string::npos) << s_Logs[0].message;
}

TEST_F(AsyncReadbackDelegateTest, PendingDelegatesAreDroppedUncalledAtShutdown)
{
    m_Manager.SetScriptingCallback(m_Manager.RequestBuffer(3, 64, 16, 0, nullptr), Done());
    // The request is still pending here; releasing it must discard the delegate and still return
    // the request to the free list.
    m_Manager.ReleaseAll();
    EXPECT_TRUE(Listener::s_Seen.empty());
    EXPECT_EQ(m_Manager.GetFreeCount(), 1u);
}
