/*
 * Drives GPU captures against a capture manager that refuses them and counts the refusal line in
 * the console text. A capture can be begun directly or requested for the next frame, and both
 * routes end in the same logged refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/memory/tests/MemoryTestSupport.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace
{
const std::string kRefused = "Could not start capture: GPU capture is not available on this platform\n";

// Counts matches that do not overlap, by searching on from the end of the last one. The piece must
// not be empty, or the search would stay at one position and never end.
size_t Count(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

using MetalGpuCaptureTest = MetalDeviceTest;

// The stand-in's capture manager refuses every capture: the refusal is logged
// and the work goes on in a fresh command buffer.
TEST_F(MetalGpuCaptureTest, ARefusedCaptureIsLoggedAndRenderingGoesOn)
{
    const TempFolder folder;
    ConsoleCapture console;
    device->BeginGpuCapture(2, folder.path("frame.gputrace").c_str());
    EXPECT_EQ(Count(ConsoleCapture::Text(), kRefused), 1u) << ConsoleCapture::Text();
    EXPECT_NE(device->GetContext().GetCommandBufferRef(), nullptr) << "the captured work starts in its own command buffer";
    // The log already holds the refusal, so the comparison is with this snapshot and not with an
    // empty log.
    const std::string before = ConsoleCapture::Text();
    device->EndGpuCapture();
    device->EndGpuCapture();
    EXPECT_EQ(ConsoleCapture::Text(), before) << "stopping without a capture does nothing";
}

// A requested capture covers exactly the next frame.
TEST_F(MetalGpuCaptureTest, RequestedCapturesStartWithTheNextFrameOnly)
{
    ConsoleCapture console;
    device->SetGpuCaptureOptions(5, "next.gputrace");
    EXPECT_EQ(Count(ConsoleCapture::Text(), kRefused), 0u) << "nothing starts before the frame";
    // Two frames but one refusal: the first frame uses up the request, and the second must not
    // start another capture.
    for (int frame = 0; frame < 2; ++frame)
    {
        device->BeginFrame();
        device->EndFrame();
        device->PresentFrame();
    }
    EXPECT_EQ(Count(ConsoleCapture::Text(), kRefused), 1u) << ConsoleCapture::Text();
}
}  // namespace
