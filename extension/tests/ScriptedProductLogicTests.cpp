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

class ScriptedProductLogicTest : public testing::Test
{
protected:
    void SetUp() override { ScriptedProductLogic::install(); }
    void TearDown() override { FrameworkLibAPI::sharedInstance().registerMessageSender(nullptr); }
};

TEST_F(ScriptedProductLogicTest, OnlyWholeIdsOfRegisteredPlanesAreTaken)
{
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
        const std::string y = c.y.empty() ? ownId : c.y[0] == '.' ? ownId + c.y : c.y;
        const std::string message = "{\"width\": " + std::to_string(kWidth) + ", \"height\": " + std::to_string(kHeight) +
                                    ", \"bufferY\": " + y + ", \"bufferU\": " + std::to_string(planes.u) +
                                    ", \"bufferV\": " + std::to_string(planes.v) + "}";
        const int taken = ScriptedProductLogic::planesTaken.load();
        const int refused = ScriptedProductLogic::planesReplaced.load();
        FrameworkLibAPI::sharedInstance().sendMessageToZeroza("setFGVideo", message.c_str());
        EXPECT_EQ(ScriptedProductLogic::planesTaken.load() - taken, c.taken ? 1 : 0);
        EXPECT_EQ(ScriptedProductLogic::planesReplaced.load() - refused, c.taken ? 0 : 1);
        EXPECT_EQ(VideoFrameBufferSize(planes.y), c.taken ? 0u : size_t(kWidth * kHeight)) << "a refused Y plane stays registered";
    }
}
}  // namespace
