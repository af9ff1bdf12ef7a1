/*
 * Sends readback calls to the stub device: null records pass silently, while a request on a real
 * record logs one error and leaves the record idle.
 */
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
TEST(GfxDeviceAsyncReadbackDefaults, RecordsStayIdleAndRequestsAreRejected)
{
    StubGfxDevice device;
    LogCapture log;
    device.RequestAsyncReadback(nullptr, GfxAsyncReadbackRequest{});
    device.DeleteAsyncReadbackData(nullptr);
    EXPECT_TRUE(log.entries().empty());

    GfxAsyncReadbackData* data = device.CreateAsyncReadbackData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
    // Set by hand, so the idle status below proves that the rejected request wrote it and did not
    // merely leave it alone.
    data->status = GfxAsyncReadbackData::kPending;
    device.RequestAsyncReadback(data, GfxAsyncReadbackRequest{});
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "This GfxDevice does not support asynchronous readback");
    EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
    // Updating a rejected record must not bring it back to pending.
    device.UpdateAsyncReadback(data, true);
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
    device.DeleteAsyncReadbackData(data);
}
}
