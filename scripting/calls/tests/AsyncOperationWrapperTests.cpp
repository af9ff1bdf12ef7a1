/*
 * Checks what happens to an operation's managed wrapper when the operation completes: the
 * completed event is raised once and the handle let go, or the wrapper moves on to a follow-up
 * operation. The tests bind a wrapper whose event appends to a shared list, call NotifyCompletion
 * by hand and then look at the list and the handles. The operations are native and are released at
 * the end of a test.
 */
#include <gtest/gtest.h>

#include "core/memory/MemoryManager.h"
#include "objects/managers/AsyncOperation.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
    using ManagedOperation = ZerozaEngine::AsyncOperation;
    using CompletedHandler = rt::Action<ManagedOperation*>;

    // Reports itself as finished from the start, so a test decides alone when completion is
    // notified.
    class FinishedOperation : public AsyncOperation
    {
    public:
        explicit FinishedOperation(MemLabelId label) : AsyncOperation(label) {}
        bool IsDone() const override { return true; }
        float GetProgress() const override { return 1.0f; }
    };

    class AsyncOperationWrapperTest : public ScriptingTest
    {
    protected:
        static void Completed(ManagedOperation* operation) { s_Completed.push_back(operation); }

        // A managed wrapper whose completed event records its raising.
        static ManagedOperation* NewWrapper()
        {
            auto* wrapper = rt::New<ManagedOperation>();
            // The callback is set directly in the wrapper's field, with a static function as its
            // target, so no managed subscriber is needed.
            wrapper->m_completeCallback = CompletedHandler::BindStatic<&Completed, ManagedOperation>();
            return wrapper;
        }
        static FinishedOperation* NewOperation()
        {
            return VISTREL_NEW(FinishedOperation, MemLabelId::Default)(MemLabelId::Default);
        }
        static ScriptingObjectPtr Managed(ManagedOperation* wrapper) { return reinterpret_cast<ScriptingObjectPtr>(wrapper); }

        void SetUp() override
        {
            ScriptingTest::SetUp();
            // The list is static and outlives the fixture object, so entries of an earlier test
            // would otherwise be counted here.
            s_Completed.clear();
        }

        static inline std::vector<ManagedOperation*> s_Completed;
    };
}

TEST_F(AsyncOperationWrapperTest, CompletionRaisesTheManagedEventOnceAndReleasesTheWrapper)
{
    FinishedOperation* operation = NewOperation();
    ManagedOperation* wrapper = NewWrapper();
    operation->BindManagedWrapper(Managed(wrapper));
    // Without this check the later test for a released handle would also pass if binding had done
    // nothing.
    ASSERT_TRUE(operation->GetManagedWrapper().HasHandle());

    operation->NotifyCompletion();
    EXPECT_EQ(s_Completed, std::vector<ManagedOperation*>{ wrapper });
    EXPECT_FALSE(operation->GetManagedWrapper().HasHandle());

    operation->NotifyCompletion();
    EXPECT_EQ(s_Completed.size(), 1u) << "a released wrapper is not raised again";
    operation->Release();
}

// Completing the first operation hands its wrapper to the follow-up without raising the event. The
// event comes with the follow-up's own completion and still carries the same wrapper.
TEST_F(AsyncOperationWrapperTest, AFollowUpOperationRaisesTheEventInsteadOfTheFirst)
{
    FinishedOperation* first = NewOperation();
    FinishedOperation* followUp = NewOperation();
    ManagedOperation* wrapper = NewWrapper();
    first->BindManagedWrapper(Managed(wrapper));
    first->SetFollowUp(followUp);

    first->NotifyCompletion();
    EXPECT_TRUE(s_Completed.empty());
    EXPECT_FALSE(first->GetManagedWrapper().HasHandle());
    ASSERT_TRUE(followUp->GetManagedWrapper().HasHandle());

    followUp->NotifyCompletion();
    EXPECT_EQ(s_Completed, std::vector<ManagedOperation*>{ wrapper });
    first->Release();
    followUp->Release();
}

TEST_F(AsyncOperationWrapperTest, AFollowUpKeepsTheWrapperItHolds)
{
    struct Case
    {
        const char* name;
        bool firstHasWrapper;
        int firstCompletions;
    };
    // In the first case the first operation has nothing to hand over and must not clear the
    // follow-up's wrapper. In the second, completion 1 moves the wrapper and completion 2 finds
    // the first operation empty, which must leave the moved wrapper where it is.
    const Case cases[] = {
        { "its own, the first having none", false, 1 },
        { "the first's, the first completing twice", true, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_Completed.clear();
        FinishedOperation* first = NewOperation();
        FinishedOperation* followUp = NewOperation();
        ManagedOperation* wrapper = NewWrapper();
        (c.firstHasWrapper ? first : followUp)->BindManagedWrapper(Managed(wrapper));
        first->SetFollowUp(followUp);
        for (int completion = 0; completion < c.firstCompletions; ++completion)
            first->NotifyCompletion();
        EXPECT_TRUE(s_Completed.empty());
        followUp->NotifyCompletion();
        EXPECT_EQ(s_Completed, std::vector<ManagedOperation*>{ wrapper });
        first->Release();
        followUp->Release();
    }
}

// Covers both ways to have no wrapper: none was ever bound, and one was bound but released before
// the completion.
TEST_F(AsyncOperationWrapperTest, AnOperationWithoutWrapperCompletesQuietly)
{
    FinishedOperation* operation = NewOperation();
    operation->NotifyCompletion();
    operation->BindManagedWrapper(Managed(NewWrapper()));
    operation->ReleaseScriptingObject();
    operation->NotifyCompletion();
    EXPECT_TRUE(s_Completed.empty());
    operation->Release();
}

// Once the assemblies are closed (shutdown, or player data loaded anew) no
// completed event can be reached: a late completion lets the wrapper go without
// looking for the event in no assembly, which reported every class it lacked.
TEST_F(AsyncOperationWrapperTest, ACompletionWhileTheAssembliesAreClosedReachesNothingAndReportsNothing)
{
    FinishedOperation* operation = NewOperation();
    operation->BindManagedWrapper(Managed(NewWrapper()));
    // Drops messages logged during the set-up, so that the count covers just the closing and the
    // completion.
    s_Logs.clear();
    CloseScriptingAssemblies(Assemblies());
    operation->NotifyCompletion();
    // The count is taken before the assemblies are reopened, so messages from reopening do not
    // enter it. Reopening comes ahead of the checks, which leaves the assemblies open for the
    // tests that follow.
    const size_t logged = s_Logs.size();
    ReopenDefaultAssemblies();
    EXPECT_EQ(logged, 0u);
    EXPECT_TRUE(s_Completed.empty());
    EXPECT_FALSE(operation->GetManagedWrapper().HasHandle());
    operation->Release();
}
