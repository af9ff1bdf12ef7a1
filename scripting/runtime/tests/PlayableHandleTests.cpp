/*
 * Checks when a playable handle is accepted and which exception a refused one raises. A handle
 * pairs a pointer to a registry node with a version, which has to agree with the version the node
 * holds now. The two checks part ways over the null handle alone: it is valid, but not valid and
 * not null. Failures go to an exception slot that the caller may leave out.
 */
#include <gtest/gtest.h>

#include <string>

#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/PlayableHandle.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
class BasePlayable final : public Playable
{
public:
    ScriptingClassPtr GetManagedPlayableClass() const override { return BridgeTests::Base::StaticClass(); }
};

class PlayableHandleTest : public ScriptingTest
{
protected:
    // An empty text stands for an empty slot, so the table below can list "no exception" like any
    // class name.
    static std::string ClassOf(const ScriptingExceptionPtr& exception)
    {
        return exception.managed != nullptr ? ScriptingClassGetName(ScriptingObjectGetClass(exception.managed)) : "";
    }
};

TEST_F(PlayableHandleTest, HandlesAreCheckedAgainstTheirNodesVersion)
{
    BasePlayable playable;
    // The handles only point to this node, so it has to outlive the table of cases.
    PlayableRegistryNode node{6, &playable};
    struct Case
    {
        PlayableHandle handle;
        bool valid;
        bool validAndNotNull;
        const char* exception;
    };
    // In binary the node's 6 is 110. 7 is 111 and differs in bit 0 alone, so it matches; 4 is 100
    // and differs in bit 1, so it is stale. With no node, version 0 makes the null handle, while 6
    // claims a node that is not there.
    const Case cases[] = {
        {{&node, 6}, true, true, ""},
        {{&node, 7}, true, true, ""},  // bit 0 of the handle's version is ignored
        {{&node, 4}, false, false, "ArgumentException"},
        {{nullptr, 6}, false, false, "ArgumentException"},
        {{nullptr, 0}, true, false, "ArgumentNullException"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.handle.version);
        ScriptingExceptionPtr first;
        EXPECT_EQ(PlayableHandleIsValid(c.handle, &first), c.valid);
        // A fresh slot, so that the class compared below can only come from the second check.
        ScriptingExceptionPtr second;
        EXPECT_EQ(PlayableHandleIsValidAndNotNull(c.handle, &second), c.validAndNotNull);
        EXPECT_EQ(ClassOf(second), c.exception);
        EXPECT_EQ(PlayableHandleIsValidAndNotNull(c.handle, nullptr), c.validAndNotNull) << "no slot, same answer";
    }
}

TEST_F(PlayableHandleTest, PlayableTypeIsTheManagedClassOfAValidPlayable)
{
    BasePlayable playable;
    PlayableRegistryNode node{2, &playable};
    ScriptingExceptionPtr exception;
    ScriptingObjectPtr type = PlayableHandleGetPlayableType({&node, 2}, &exception);
    EXPECT_EQ(ScriptingClassFromSystemType(type), BridgeTests::Base::StaticClass());
    EXPECT_TRUE(exception.IsEmpty());
    // The node is there and 0 differs from its 2 in bit 1, so this is a stale handle and not the
    // null one: hence ArgumentException and not ArgumentNullException.
    EXPECT_EQ(PlayableHandleGetPlayableType({&node, 0}, &exception), nullptr);
    EXPECT_EQ(ClassOf(exception), "ArgumentException");
}
}
