/*
 * Feeds "setFGVideo" messages to the scripted product logic and checks which it takes and which it
 * refuses. Each case registers fresh planes, writes their ids into a JSON message and sends it
 * through the shared FrameworkLibAPI. The verdict is read from counters that outlive a test, so
 * only their change across one send counts. The fixture must install the logic before the first
 * send.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/FrameworkLibAPI.h"
#include "api/VideoFrameBuffers.h"
#include "extension/scripted/ScriptedProductLogic.h"

// The stand-in for the product logic takes the planes a "setFGVideo" names by
// id; the message comes from outside, so its numbers may be anything.

namespace
{
constexpr int kWidth = 4;
constexpr int kHeight = 2;

// Holds 8 luma bytes and 2 bytes for each chroma plane. The destructor releases all three ids even
// when the logic took them, so a refused case leaves nothing registered.
struct CameraPlanes
{
    uint64_t y = RegisterVideoFrameBuffer(std::make_shared<const std::vector<uint8_t>>(kWidth * kHeight));
    uint64_t u = RegisterVideoFrameBuffer(std::make_shared<const std::vector<uint8_t>>(kWidth / 2 * (kHeight / 2)));
    uint64_t v = RegisterVideoFrameBuffer(std::make_shared<const std::vector<uint8_t>>(kWidth / 2 * (kHeight / 2)));

    ~CameraPlanes()
    {
        for (const uint64_t id : {y, u, v})
            ReleaseVideoFrameBuffer(id);
    }
};

// Numbers arrive as text so that a case can write values no integer type holds, such as 1e400.
std::string VideoMessage(const std::string& width, const std::string& height, const std::string& y, const CameraPlanes& planes)
{
    return "{\"width\": " + width + ", \"height\": " + height + ", \"bufferY\": " + y + ", \"bufferU\": " + std::to_string(planes.u) +
           ", \"bufferV\": " + std::to_string(planes.v) + "}";
}

// Sends the message; whether the planes were counted as taken, or else as refused.
bool Taken(const std::string& message)
{
    const int taken = ScriptedProductLogic::planesTaken.load();
    const int refused = ScriptedProductLogic::planesReplaced.load();
    FrameworkLibAPI::sharedInstance().sendMessageToZeroza("setFGVideo", message.c_str());
    // Exactly one counter must move by one before the send returns; a message counted twice or not
    // at all fails here.
    EXPECT_EQ(ScriptedProductLogic::planesTaken.load() - taken + ScriptedProductLogic::planesReplaced.load() - refused, 1);
    return ScriptedProductLogic::planesTaken.load() > taken;
}

class ScriptedProductLogicTest : public testing::Test
{
protected:
    void SetUp() override { ScriptedProductLogic::install(); }
    void TearDown() override { FrameworkLibAPI::sharedInstance().registerMessageSender(nullptr); }
};

TEST_F(ScriptedProductLogicTest, OnlyWholeIdsOfRegisteredPlanesAreTaken)
{
    // A plain cast to uint64_t would turn -1 into the largest id, and 2^64 is one past that.
    const struct
    {
        const char* name;
        std::string y;  // the Y member's number; "" sends the plane's own id
        bool taken;
    } cases[] = {
        {"its own id", "", true},
        {"negative", "-1", false},
        {"minus infinity", "-1e400", false},
        {"infinity", "1e400", false},
        {"past 64 bits", "1e30", false},
        {"two to the 64", "18446744073709551616", false},
        {"half past its own id", ".5", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CameraPlanes planes;
        const std::string ownId = std::to_string(planes.y);
        // With id 7, ".5" sends 7.5, which truncation would turn back into a registered id.
        const std::string y = c.y.empty() ? ownId : c.y[0] == '.' ? ownId + c.y : c.y;
        EXPECT_EQ(Taken(VideoMessage(std::to_string(kWidth), std::to_string(kHeight), y, planes)), c.taken);
        EXPECT_EQ(VideoFrameBufferSize(planes.y), c.taken ? 0u : size_t(kWidth * kHeight)) << "a refused Y plane stays registered";
    }
}
// Sizes that no registered plane holds are refused without a copy of that size.
TEST_F(ScriptedProductLogicTest, SizesThePlanesDoNotHoldAreRefused)
{
    // 2x2 needs only 4 of the 8 luma bytes, so larger planes pass, while 8x2 needs 16. The product
    // of -1 and -1 is 1, and 2147483647 squared wraps to 1 in 32 bits, so a check on the product
    // alone could accept both.
    const struct
    {
        const char* width;
        const char* height;
        bool taken;
    } cases[] = {
        {"4", "2", true},
        {"2", "2", true},
        {"-1", "2", false},
        {"-1", "-1", false},
        {"4", "-8", false},
        {"8", "2", false},
        {"2147483647", "2147483647", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.width) + "x" + c.height);
        const CameraPlanes planes;
        EXPECT_EQ(Taken(VideoMessage(c.width, c.height, std::to_string(planes.y), planes)), c.taken);
    }
}
}  // namespace
