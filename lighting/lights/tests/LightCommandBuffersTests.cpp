// A light's event command buffers: the null refusal, counts, and records
// held elsewhere keeping the buffers they were made with.
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "lighting/lights/LightCommandBuffers.h"
#include "lighting/lights/SharedLightData.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"

// Follows the buffer's reference count: one for its creator and one more per attached entry.
TEST(LightCommandBuffers, AttachingCountsEveryEntryAndRefusesNull)
{
    LogCapture log;
    Light& light = MakeLight(kLightSpot);
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    LightAddCommandBufferAsync(light, 0, buffer, 0x3, 1);
    // The same buffer on the same event makes a second entry, even though its mask overlaps the
    // first one.
    LightAddCommandBuffer(light, 0, buffer, 0x1);
    // Event 5 is a valid one, so the null buffer is the only reason for the refusal.
    LightAddCommandBuffer(light, 5, nullptr, 0x1);

    EXPECT_TRUE(log.Contains("null CommandBuffer passed to Light.AddCommandBuffer"));
    EXPECT_EQ(buffer->GetQueueType(), RenderingCommandBuffer::kGraphicsQueue);
    EXPECT_EQ(LightGetCommandBufferCount(light), 2);
    EXPECT_EQ(LightGetCommandBuffers(light, 0).size(), 2u);
    // One call removes both entries of this buffer, taking the count from 2 to 0 and leaving only
    // the creator's reference.
    LightRemoveCommandBuffer(light, 0, *buffer);
    EXPECT_EQ(LightGetCommandBufferCount(light), 0);
    EXPECT_EQ(buffer->GetReferenceCount(), 1);

    // Attached once more so that destroying the light has an entry to let go of: the references go
    // from 1 to 2 and back.
    LightAddCommandBuffer(light, 1, buffer, 0x1);
    DestroyLight(light);
    EXPECT_EQ(buffer->GetReferenceCount(), 1);
    buffer->Release();
}

TEST(LightCommandBuffers, ARecordHeldByRenderingKeepsItsOwnBuffersWhenTheLightChanges)
{
    Light& light = MakeLight(kLightPoint);
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    LightAddCommandBuffer(light, 2, buffer, -1);
    // This extra reference is what forces the removal below to leave the held record alone.
    SharedLightData* held = light.AcquireSharedData();

    LightRemoveAllCommandBuffers(light);
    EXPECT_EQ(LightGetCommandBufferCount(light), 0);
    ASSERT_EQ(held->commandBuffers.GetCommandBuffers(2).size(), 1u);
    // The held record got the light's original entries; the light wrote into a copy of the list.
    EXPECT_EQ(held->commandBuffers.GetCommandBuffers(2)[0], buffer);
    // Releasing the held record drops its entry's reference too, so only the creator's is left.
    held->Release();
    EXPECT_EQ(buffer->GetReferenceCount(), 1);
    buffer->Release();
    DestroyLight(light);
}

TEST(LightCommandBuffers, EventsOutsideTheLightEventsAreRefused)
{
    Light& light = MakeLight(kLightSpot);
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    // One valid entry to start from: the refused calls below must leave the count at 1 and the
    // references at 2, the creator's and this entry's.
    LightAddCommandBuffer(light, 5, buffer, 0x1);
    // -1 and 6 lie right beside the accepted range; the others are far outside it, up to the
    // limits of the integer.
    for (int32_t event : { -1, 6, 25, INT32_MIN, INT32_MAX })
    {
        SCOPED_TRACE(event);
        // A new capture per value, so the message has to come from this value's calls.
        LogCapture log;
        LightAddCommandBuffer(light, event, buffer, 0x1);
        LightAddCommandBufferAsync(light, event, buffer, 0x1, 1);
        LightRemoveCommandBuffer(light, event, *buffer);
        LightRemoveCommandBuffers(light, event);
        EXPECT_TRUE(LightGetCommandBuffers(light, event).empty());
        EXPECT_TRUE(log.Contains("Invalid LightEvent value"));
        // A refused asynchronous add must not have changed the buffer's queue on its way out.
        EXPECT_EQ(buffer->GetQueueType(), RenderingCommandBuffer::kGraphicsQueue);
        EXPECT_EQ(LightGetCommandBufferCount(light), 1);
        EXPECT_EQ(buffer->GetReferenceCount(), 2);
    }
    DestroyLight(light);
    EXPECT_EQ(buffer->GetReferenceCount(), 1);
    buffer->Release();
}
