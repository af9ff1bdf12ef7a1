/*
 * Covers three small parts shared between the engine and its modules: the global slots that hold
 * module interfaces, the overlap test of a group of four boxes against an array of boxes, and the
 * numbering of module messages. The slot test needs the slots to be empty when it starts.
 */
#include "core/utilities/EngineModuleInterfaces.h"
#include "scripting/playerloop/EngineModuleMessages.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST(EngineModuleInterfaces, SlotsHoldWhatTheModuleStoresUntilItClearsThem)
{
    EXPECT_EQ(GetPhysicsModuleInterface(), nullptr);
    EXPECT_EQ(GetRaycastInterface(), nullptr);
    // Only the address is compared and nothing is called through it, so plain aligned storage is
    // enough.
    alignas(8) char physics[8];
    SetPhysicsModuleInterface(reinterpret_cast<IPhysics*>(physics));
    EXPECT_EQ(GetPhysicsModuleInterface(), reinterpret_cast<IPhysics*>(physics));
    EXPECT_EQ(GetRaycastInterface(), nullptr);
    // The slot outlives this test and points at a local array, so it must be cleared before
    // returning.
    SetPhysicsModuleInterface(nullptr);
    EXPECT_EQ(GetPhysicsModuleInterface(), nullptr);

    EXPECT_EQ(GetFrameTimingInterface(), nullptr);
    EXPECT_EQ(GetAssetChangeHookInterface(), nullptr);
    EXPECT_EQ(GetCullingSystemInterface(), nullptr);
}

TEST(EngineModuleInterfaces, AnyBoxOverlaps)
{
    // Four unit boxes (half extent 1) centred at x = 0, 10, 20, 30.
    BoxGroup4 group = {};
    for (int lane = 0; lane < 4; ++lane)
    {
        // Arrays are indexed by axis, then by box. The y and z centres stay at the zero given by
        // the initializer.
        group.centre[0][lane] = 10.0f * static_cast<float>(lane);
        for (int axis = 0; axis < 3; ++axis)
            group.halfExtent[axis][lane] = 1.0f;
    }
    // Every ordered comparison with NaN is false. A box with half extent 100 would cover the whole
    // group if its centre were a number, yet with a NaN centre it must count as apart.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { std::vector<OverlapBox> boxes; bool overlaps; };
    // Boxes meet when, on every axis, the centre distance is at most the sum of the half extents.
    // At x = 2 the distance equals 1 + 1 and counts; 2.01 does not. The box at 31 is 1 from the
    // fourth centre, within 1 + 0.5.
    const Case cases[] = {
        { {}, false },
        { { { { 0, 0, 0 }, { 1, 1, 1 } } }, true },
        // Sharing exactly one face.
        { { { { 2, 0, 0 }, { 1, 1, 1 } } }, true },
        { { { { 2.01f, 0, 0 }, { 1, 1, 1 } } }, false },
        // Overlaps only the fourth box, and only on the second array box.
        { { { { 5, 0, 0 }, { 1, 1, 1 } }, { { 31, 0.5f, -0.5f }, { 0.5f, 0.5f, 0.5f } } }, true },
        // Apart on z only.
        { { { { 0, 0, 3 }, { 1, 1, 0.5f } } }, false },
        { { { { nan, 0, 0 }, { 100, 100, 100 } } }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnyBoxOverlaps(group, c.boxes.data(), c.boxes.size()), c.overlaps) << c.boxes.size();
}

TEST(EngineModuleMessages, AreConsistentAndTheMaskedOnesAreNumberedFirst)
{
    MessageIdentifier* const all[] = {
        &kOnTriggerEnter, &kOnTriggerExit, &kOnTriggerStay, &kOnCollisionEnter, &kOnCollisionExit, &kOnCollisionStay,
        &kOnJointBreak, &kOnDidVelocityChange, &kRigidbodyAdded, &kOnAnimatorMove, &kOnAnimatorMoveBuiltin, &kOnAnimatorIK,
        &kOnParticleCollision, &kOnParticleTrigger, &kOnParticleSystemStopped, &kOnParticleUpdateJobScheduled,
        &kRigidbody2DAdded, &kOnCompositeColliderAdded, &kOnCompositeColliderRemoved, &kOnCollisionEnter2D,
        &kOnCollisionExit2D, &kOnCollisionStay2D, &kOnTriggerEnter2D, &kOnTriggerExit2D, &kOnTriggerStay2D, &kOnJointBreak2D,
    };
    dynamic_array<MessageIdentifier*> list;
    for (MessageIdentifier* message : all)
        list.push_back(message);
    const int32_t maskCount = AssignMessageIDs(list);
    EXPECT_EQ(maskCount, 10);
    for (const MessageIdentifier* message : all)
    {
        const bool masked = (message->options & MessageIdentifier::kUseMask) != 0;
        // With ten masked messages, an ID below 10 must belong to a message with kUseMask and an
        // ID from 10 up to one without.
        EXPECT_EQ(message->messageID < maskCount, masked) << message->name;
    }
}
