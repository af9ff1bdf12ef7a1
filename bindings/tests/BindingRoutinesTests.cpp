/*
 * Checks the native routines that bindings call for random numbers, approximate vector comparison,
 * inverse transforms through a hierarchy and compute buffer range validation. The random and
 * comparison tests use fixed seeds, bit patterns and tables of cases. The transform tests build a
 * small hierarchy, run the routine and compare with the hierarchy's own inverse, then flatten an
 * axis to see that nothing becomes infinite. The range tests need the scripting environment,
 * because a refused range is reported as a managed exception whose text is read back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "bindings/routines/BindingChecks.h"
#include "bindings/routines/HierarchyInverseTransforms.h"
#include "bindings/routines/RandomRoutines.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "core/utilities/RandomState.h"
#include "objects/transforms/TransformHierarchy.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Exception.h"

namespace
{
// Marsaglia's xorshift128 seed, whose first outputs are published with the generator.
RandomState ReferenceSeed()
{
    // The four words are x, y, z and w in that order. A draw shifts them along and puts its result
    // in w, so w changes with each draw.
    return RandomState{123456789u, 362436069u, 521288629u, 88675123u};
}

TEST(RandomRoutinesTest, DrawsFollowTheReferenceGenerator)
{
    RandomState state = ReferenceSeed();
    EXPECT_EQ(RandomNextDraw(state), 3701687786u);
    EXPECT_EQ(RandomNextDraw(state), 458299110u);
    EXPECT_EQ(RandomNextDraw(state), 2500872618u);
}

TEST(RandomRoutinesTest, UnitValueCoversZeroToOneInclusive)
{
    EXPECT_EQ(RandomUnitValue(0u), 0.0f);
    EXPECT_EQ(RandomUnitValue(0x7FFFFFu), 1.0f) << "the largest 23-bit value reaches 1";
    EXPECT_EQ(RandomUnitValue(0xFF800000u), 0.0f) << "only the low 23 bits count";
    // The divisor is 2^23 - 1, not 2^23: 1 / 8388607 is one step above 2^-23, whose bits are
    // 0x34000000. A division by 2^23 would give that pattern here and would never reach 1 for the
    // largest value.
    EXPECT_EQ(std::bit_cast<uint32_t>(RandomUnitValue(1u)), 0x34000001u);
}

TEST(RandomRoutinesTest, RangeIntStaysInItsInterval)
{
    RandomState same = ReferenceSeed();
    EXPECT_EQ(RandomRangeInt(same, 5, 5), 5);
    // Comparing w is enough to notice a draw, because w holds the latest output.
    EXPECT_EQ(same.w, ReferenceSeed().w) << "an empty range draws nothing";

    RandomState state = ReferenceSeed();
    // The first draw is 3701687786, so the result is 6. The draw is above INT32_MAX, so the
    // remainder has to be taken unsigned; as a signed number it would be negative.
    EXPECT_EQ(RandomRangeInt(state, 0, 10), static_cast<int32_t>(3701687786u % 10u));
    for (int i = 0; i < 500; ++i)
    {
        const int32_t up = RandomRangeInt(state, -3, 4);
        EXPECT_TRUE(up >= -3 && up < 4) << up;
        // With the bounds reversed the first argument is still the inclusive one: 10 can come up
        // and 0 cannot, so the results are 1 to 10.
        const int32_t down = RandomRangeInt(state, 10, 0);
        EXPECT_TRUE(down > 0 && down <= 10) << down;
        // The span is 4294967295, which fits an unsigned 32-bit value but overflows a signed one.
        const int32_t wide = RandomRangeInt(state, INT32_MIN, INT32_MAX);
        EXPECT_LT(wide, INT32_MAX);
    }
}

TEST(RandomRoutinesTest, RotationsAreUnitQuaternionsWithNonNegativeW)
{
    RandomState state = ReferenceSeed();
    for (int i = 0; i < 200; ++i)
    {
        // A braced list is evaluated from left to right, so the two routines draw from the shared
        // state in a fixed order and the sequence is repeatable.
        for (const Quaternionf q : {RandomRotation(state), RandomRotationUniform(state)})
        {
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
            // q and -q are the same rotation; the routines settle on the one whose w is not
            // negative.
            EXPECT_GE(q.w, 0.0f);
        }
    }
}

TEST(Vector2fCompareTest, UlpDistancePerComponent)
{
    const float one = 1.0f;
    // Adding to the bit pattern of a positive float moves it up by that many representable steps,
    // so this is the farthest value that a tolerance of 10 still accepts.
    const float tenUlpsUp = std::bit_cast<float>(std::bit_cast<uint32_t>(one) + 10);
    const float elevenUlpsUp = std::bit_cast<float>(std::bit_cast<uint32_t>(one) + 11);
    struct Case
    {
        Vector2f a;
        Vector2f b;
        bool match;
    };
    // The rows cover each component on its own and the sign boundary. 0 and -0 match although
    // their bits differ, while the smallest positive and negative values do not match although
    // they are only two steps apart on the number line. Two negative values compare by distance
    // just like positive ones.
    const Case cases[] = {
        {Vector2f(one, 2.0f), Vector2f(tenUlpsUp, 2.0f), true},
        {Vector2f(one, 2.0f), Vector2f(elevenUlpsUp, 2.0f), false},
        {Vector2f(2.0f, one), Vector2f(2.0f, elevenUlpsUp), false},
        {Vector2f(0.0f, 0.0f), Vector2f(-0.0f, 0.0f), true},
        {Vector2f(1e-45f, 0.0f), Vector2f(-1e-45f, 0.0f), false},
        {Vector2f(-one, 0.0f), Vector2f(-tenUlpsUp, 0.0f), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vector2fCompareApproximately(c.a, c.b, 10), c.match) << c.a.x << "," << c.a.y << " vs " << c.b.x << "," << c.b.y;
}

TEST(HierarchyInverseTransformTest, MatchesTheHierarchysOwnInverseAndZeroScaleGivesZero)
{
    TransformHierarchy* hierarchy = TransformHierarchy::Create(4, MemLabelId::TempAlloc);
    const int32_t root = hierarchy->AddNode(-1);
    const int32_t child = hierarchy->AddNode(root);
    hierarchy->SetLocalPosition(root, Vector3f(1, 2, 3));
    // Uneven scales with a negative z make the result depend on dividing by the right axis with
    // the right sign.
    hierarchy->SetLocalScale(root, Vector3f(2, 4, -1));
    hierarchy->SetLocalPosition(child, Vector3f(1, 0, 0));
    hierarchy->SetLocalRotation(child, Quaternionf(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)));
    for (const Vector3f world : {Vector3f(0, 0, 0), Vector3f(5, -1, 2), Vector3f(-3, 7, 0.5f)})
    {
        // The routine changes the point in place, so each pass works on a copy and keeps the world
        // point for the reference call.
        Vector3f point = world;
        TransformHierarchyInverseTransformPoint(*hierarchy, child, point);
        const Vector3f expected = hierarchy->WorldToLocalPoint(child, world);
        EXPECT_NEAR(point.x, expected.x, 1e-5f);
        EXPECT_NEAR(point.y, expected.y, 1e-5f);
        EXPECT_NEAR(point.z, expected.z, 1e-5f);
    }

    // Position (1, 2, 3) and scale (2, 0, 1) take the point (5, 9, 4) to (5 - 1) / 2 = 2 and (4 -
    // 3) / 1 = 1 on x and z. On y the division 7 / 0 would be infinite, so the inverse of a zero
    // scale is taken as 0.
    hierarchy->SetLocalScale(root, Vector3f(2, 0, 1));
    Vector3f point(5, 9, 4);
    TransformHierarchyInverseTransformPoint(*hierarchy, root, point);
    EXPECT_FLOAT_EQ(point.x, 2.0f);
    EXPECT_EQ(point.y, 0.0f) << "a zero scale axis gives 0, not an infinity";
    EXPECT_FLOAT_EQ(point.z, 1.0f);
    TransformHierarchy::Destroy(hierarchy);
}

TEST(HierarchyInverseTransformTest, RotationsAndMatricesMatchTheHierarchysOwnInverseUnderMirroringScales)
{
    TransformHierarchy* hierarchy = TransformHierarchy::Create(4, MemLabelId::TempAlloc);
    const int32_t root = hierarchy->AddNode(-1);
    const int32_t middle = hierarchy->AddNode(root);
    const int32_t leaf = hierarchy->AddNode(middle);
    hierarchy->SetLocalPosition(root, Vector3f(1, 2, 3));
    hierarchy->SetLocalRotation(root, Normalize(Quaternionf(0.1f, 0.7f, -0.2f, 0.6f)));
    // The products of the scales are -2 for the root, 3 for the middle node and -1 for the leaf.
    // The chain is therefore mirrored at the root and at the middle node and unmirrored again at
    // the leaf, which covers both states for inverse rotations.
    hierarchy->SetLocalScale(root, Vector3f(2, -1, 1));
    hierarchy->SetLocalPosition(middle, Vector3f(-4, 0, 1));
    hierarchy->SetLocalRotation(middle, Normalize(Quaternionf(0.5f, -0.1f, 0.3f, 0.8f)));
    hierarchy->SetLocalScale(middle, Vector3f(-3, 0.5f, -2));
    hierarchy->SetLocalRotation(leaf, Normalize(Quaternionf(-0.3f, 0.2f, 0.9f, 0.1f)));
    hierarchy->SetLocalScale(leaf, Vector3f(1, 1, -1));

    const Quaternionf world = Normalize(Quaternionf(0.2f, -0.4f, 0.1f, 0.9f));
    for (const int32_t node : {root, middle, leaf})
    {
        Quaternionf rotation = world;
        TransformHierarchyInverseTransformRotation(*hierarchy, node, rotation);
        const Quaternionf expected = hierarchy->GetChildLocalRotation(node, world);
        const float dot = rotation.x * expected.x + rotation.y * expected.y + rotation.z * expected.z + rotation.w * expected.w;
        // The sign is dropped because q and -q describe the same rotation; two equal unit
        // rotations have a dot product of 1 or -1.
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << "node " << node;

        const Matrix4x4f matrix = TransformHierarchyWorldToLocalMatrix(*hierarchy, node);
        const Matrix4x4f reference = hierarchy->GetWorldToLocalMatrix(node);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(matrix.m_Data[i], reference.m_Data[i], 1e-4f) << "node " << node << " element " << i;
    }

    // The zero sits on an ancestor of the leaf, so its inverse has to stay finite while the
    // matrices of the chain are combined.
    hierarchy->SetLocalScale(middle, Vector3f(1, 0, 1));
    const Matrix4x4f flattened = TransformHierarchyWorldToLocalMatrix(*hierarchy, leaf);
    for (float value : flattened.m_Data)
        EXPECT_TRUE(std::isfinite(value)) << "a zero scale axis inverts to 0, not an infinity";
    TransformHierarchy::Destroy(hierarchy);
}

// A script can parent transforms into a chain of any depth: the walk must not
// take stack per level.
TEST(HierarchyInverseTransformTest, RotationUnderAVeryDeepChainMatchesTheHierarchy)
{
    constexpr uint32_t kDepth = 40000;
    TransformHierarchy* hierarchy = TransformHierarchy::Create(kDepth, MemLabelId::TempAlloc);
    // Appended in order: adding each as a last child would revisit every ancestor.
    int32_t node = hierarchy->AppendNodeInOrder(-1, nullptr, kDepth - 1, TransformPose());
    // Only the top node is rotated and mirrored. A walk that stopped before reaching it would
    // return a different rotation, so the result proves that the whole chain was visited.
    hierarchy->SetLocalRotation(node, Normalize(Quaternionf(0.1f, 0.7f, -0.2f, 0.6f)));
    hierarchy->SetLocalScale(node, Vector3f(1, -1, 1));
    // The third argument counts the nodes still to come below the new one: 39999 for the top node,
    // 39998 for i = 1 and 0 for the last.
    for (uint32_t i = 1; i < kDepth; ++i)
        node = hierarchy->AppendNodeInOrder(node, nullptr, kDepth - 1 - i, TransformPose());
    // Nodes appended in order get consecutive indices, so the deepest one has index 39999.
    ASSERT_EQ(node, int32_t(kDepth - 1));

    const Quaternionf world = Normalize(Quaternionf(0.2f, -0.4f, 0.1f, 0.9f));
    Quaternionf rotation = world;
    TransformHierarchyInverseTransformRotation(*hierarchy, uint32_t(node), rotation);
    const Quaternionf expected = hierarchy->GetChildLocalRotation(uint32_t(node), world);
    const float dot = rotation.x * expected.x + rotation.y * expected.y + rotation.z * expected.z + rotation.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-4f);
    TransformHierarchy::Destroy(hierarchy);
}

class ComputeBufferRangeTest : public ScriptingTest
{
};

// A refused range returns 0 bytes and sets an exception; an accepted one returns its size in bytes
// and leaves the exception empty. The given caller name starts the message.
TEST_F(ComputeBufferRangeTest, FirstFailingRuleNamesTheCaller)
{
    struct Case
    {
        ComputeBufferRangeDesc buffer;
        uint64_t start, count, elementSize;
        uint64_t bytes;
        const char* message;
    };
    // The buffer is given as count, stride and flags, while start and count are in elements of the
    // caller's size. Start 4 and count 4 at 4 bytes give offset 16 and size 16, both whole
    // strides. Start 8 and count 4 at 16 bytes end at 128 + 64 = 192, past the 160 bytes of the
    // buffer.
    const Case cases[] = {
        {{10, 16, 0}, 0, 10, 16, 160, nullptr},
        {{10, 16, 0}, 4, 4, 4, 16, nullptr},
        {{10, 0, 0}, 0, 1, 16, 0, "SetData(): Buffer stride is 0"},
        {{10, 8, kComputeBufferIndexFlag}, 0, 1, 8, 0, "SetData(): Index Buffer stride should be 2 or 4 bytes"},
        {{10, 16, 0}, 0, 1, 12, 0,
         "SetData(): One of C# data stride (12 bytes) and Buffer stride (16 bytes) should be multiple of other."},
        {{10, 16, 0}, 0, 1, 0, 0,
         "SetData(): One of C# data stride (0 bytes) and Buffer stride (16 bytes) should be multiple of other."},
        {{10, 16, 0}, 1, 4, 4, 0, "SetData(): Buffer offset (4 bytes) is not integer multiple of Buffer stride (16 bytes)."},
        {{10, 16, 0}, 8, 4, 16, 0,
         "SetData(): Accessing 64 bytes at offset 128 for Buffer of size 160 bytes is not possible."},
        {{10, 16, 0}, 0, 3, 4, 0, "SetData(): Data size (12 bytes) is not integer multiple of Buffer stride (16 bytes)."},
    };
    for (const Case& c : cases)
    {
        ScriptingExceptionPtr exception;
        EXPECT_EQ(ComputeBufferValidateDataRange(c.buffer, c.start, c.count, c.elementSize, "SetData()", exception), c.bytes);
        if (c.message == nullptr)
        {
            EXPECT_TRUE(exception.IsEmpty());
            continue;
        }
        ASSERT_FALSE(exception.IsEmpty()) << c.message;
        auto* managed = static_cast<System::Exception*>(exception.managed);
        EXPECT_STREQ(ScriptingStringToCoreString(managed->_message).c_str(), c.message);
    }
}

// Managed indices are signed: a negative start, count or element size reaches
// the check sign-extended, and its products or their sum wrap past zero.
TEST_F(ComputeBufferRangeTest, RangesThatWrapAroundAreRefusedAsOutsideTheBuffer)
{
    struct Case
    {
        int32_t start, count, elementSize;
    };
    // The buffer holds 16 bytes. For start -1 the offset is 2^64 - 4, and adding 4 bytes gives 0,
    // which a plain comparison with 16 would accept. In the last row both factors are negative and
    // their product is 4, so looking at the product alone would not reveal them.
    const Case cases[] = {
        {-1, 1, 4},  // offset + size wraps to 0
        {-4, 4, 4},  // the whole buffer, shifted below zero
        {1, -1, 4},  // the size wraps to just below the offset
        {0, -1, -4}, // both negative: the size wraps back to 4
    };
    const ComputeBufferRangeDesc buffer{4, 4, 0};
    for (const Case& c : cases)
    {
        ScriptingExceptionPtr exception;
        // The casts go through int64_t so that negative values are sign-extended before they
        // become unsigned, as they are when they come from managed code.
        EXPECT_EQ(ComputeBufferValidateDataRange(buffer, uint64_t(int64_t(c.start)), uint64_t(int64_t(c.count)),
                                                 uint64_t(int64_t(c.elementSize)), "SetData()", exception),
                  0u)
            << c.start << " " << c.count << " " << c.elementSize;
        ASSERT_FALSE(exception.IsEmpty()) << c.start << " " << c.count << " " << c.elementSize;
        auto* managed = static_cast<System::Exception*>(exception.managed);
        const std::string message = ScriptingStringToCoreString(managed->_message).c_str();
        // A search limited to position 0 tests for a prefix. The byte counts that follow are left
        // unchecked, as they come from wrapped values.
        EXPECT_EQ(message.rfind("SetData(): Accessing", 0), 0u) << message;
    }
}
}
