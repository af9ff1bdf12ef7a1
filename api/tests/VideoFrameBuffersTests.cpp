/*
 * Checks that a registered buffer can be taken by its id exactly once, that a refused take leaves
 * it registered, and that the registry's own reference keeps the bytes alive until then.
 */
#include <gtest/gtest.h>

#include <thread>

#include "api/VideoFrameBuffers.h"

namespace
{
TEST(VideoFrameBuffersTest, AnIdIsTakenOnceWithItsSizeChecked)
{
    const auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4});
    const uint64_t id = RegisterVideoFrameBuffer(bytes);
    EXPECT_GT(id, 0u);
    EXPECT_EQ(VideoFrameBufferSize(id), 4u);

    uint8_t out[8] = {};
    // A refused take must not use up the id, because the three-byte take below still has to
    // succeed.
    EXPECT_FALSE(TakeVideoFrameBuffer(id, out, 5)) << "more than the buffer holds";
    EXPECT_FALSE(TakeVideoFrameBuffer(id + 1000, out, 1)) << "an id never given";
    EXPECT_TRUE(TakeVideoFrameBuffer(id, out, 3));
    // Only the three requested bytes are copied; the fourth stays 0 from the initializer.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
    EXPECT_FALSE(TakeVideoFrameBuffer(id, out, 1)) << "taken already";
    EXPECT_EQ(bytes.use_count(), 1) << "the registry let go";
}

TEST(VideoFrameBuffersTest, AReleasedIdCannotBeReadAndTheBytesOutliveAReaderInFlight)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(1 << 20, uint8_t(7));
    const uint64_t released = RegisterVideoFrameBuffer(bytes);
    ReleaseVideoFrameBuffer(released);
    // Releasing an id twice must be harmless.
    ReleaseVideoFrameBuffer(released);
    uint8_t one = 0;
    EXPECT_FALSE(TakeVideoFrameBuffer(released, &one, 1));
    EXPECT_EQ(VideoFrameBufferSize(released), 0u);

    const uint64_t id = RegisterVideoFrameBuffer(bytes);
    bytes.reset();  // the sender moved on: the registry's reference keeps the plane whole
    std::vector<uint8_t> copy(1 << 20);
    std::thread reader([&] { EXPECT_TRUE(TakeVideoFrameBuffer(id, copy.data(), copy.size())); });
    // Joining first makes the reader's writes to the copy visible to the checks below.
    reader.join();
    EXPECT_EQ(copy.front(), 7);
    EXPECT_EQ(copy.back(), 7);
}
}  // namespace
