/*
 * Checks that a checked child lookup returns the child for a valid index, and null plus an
 * exception for others. The failing lookups run with the compiled-job bit set in the thread's job
 * context, so the exception comes back as a native record the test can inspect.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"

TEST_F(ScriptComponentTest, CheckedChildLookupRaisesForIndicesOutsideTheChildren)
{
    GameObject& rootObject = MakeGameObject("root");
    GameObject& first = MakeGameObject("first", &rootObject);
    GameObject& second = MakeGameObject("second", &rootObject);
    Transform& root = *rootObject.GetTransform();
    Transform& leaf = *first.GetTransform();
    ScriptingExceptionPtr none;
    EXPECT_EQ(root.GetChildChecked(0, none), &leaf);
    EXPECT_EQ(root.GetChildChecked(1, none), second.GetTransform());
    EXPECT_TRUE(none.IsEmpty());

    // Outside a managed call the exception is kept as a native record, which shows its class and text.
    const uint32_t context = GetCurrentThreadJobContext();
    // The bit is OR-ed into the saved value, so the other context bits stay as they were and the
    // saved value can be put back after the loop.
    SetCurrentThreadJobContext(context | kJobContextCompiledJob);
    // The root has two children, so 2 is the first index past the end; the leaf has none, so even
    // 0 fails.
    for (const auto& [transform, index] : { std::pair{ &root, 2 }, std::pair{ &root, -1 }, std::pair{ &leaf, 0 },
                                            std::pair{ &root, INT32_MIN } })
    {
        ScriptingExceptionPtr exception;
        EXPECT_EQ(transform->GetChildChecked(index, exception), nullptr) << index;
        ASSERT_NE(exception.native, nullptr) << index;
        EXPECT_EQ(std::string(exception.native->name.c_str()), "ZerozaEngine::ZerozaException");
        EXPECT_EQ(std::string(exception.native->message.c_str()), "Transform child out of bounds");
        // Each failing lookup hands over its own record, so it is freed on every pass.
        FreeDeferredExceptionRecord(exception.native);
    }
    SetCurrentThreadJobContext(context);
}
