#include <gtest/gtest.h>

#include "sdk/runtime/Embedding.h"
#include "serialization/SceneLoadCollection.h"
#include "serialization/tests/FieldTestRuntime.h"

namespace
{
// What a scene left behind: managed arrays nobody refers to once this returns.
[[gnu::noinline]] void LeaveGarbage(size_t arrays, size_t length)
{
    rt::Class* byteClass = brelt_class_from_name(brelt_get_corlib(), "System", "Byte");
    ASSERT_NE(byteClass, nullptr);
    for (size_t i = 0; i < arrays; ++i)
        brelt_array_new(byteClass, length);
}
}

TEST(SceneLoadCollection, FreesWhatThePreviousSceneLeftUnreachable)
{
    StartFieldTestRuntime();
    CollectManagedGarbageAfterSceneLoad();
    const int64_t before = brelt_gc_get_used_size();
    constexpr size_t kArrays = 64;
    constexpr size_t kLength = 256 * 1024;
    LeaveGarbage(kArrays, kLength);
    ASSERT_GE(brelt_gc_get_used_size() - before, static_cast<int64_t>(kArrays * kLength / 2));
    CollectManagedGarbageAfterSceneLoad();
    // A conservative collector may keep a stray array alive, not most of them.
    EXPECT_LT(brelt_gc_get_used_size() - before, static_cast<int64_t>(kArrays * kLength / 4));
}
