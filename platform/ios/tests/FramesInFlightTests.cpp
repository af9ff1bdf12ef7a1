#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/PlistValue.h"

// A view's frame is handed to the render delegate on the presenting thread
// while the main thread goes on changing the view: the delegate reads the
// record and its pixel buffer for as long as its call lasts.

namespace
{
using namespace std::chrono_literals;

// Holds the next frame of the watched view inside the call until the main
// thread has changed the view (or a while has passed, should the change wait
// for the call), then reads its record and pixel buffer.
struct HoldingReader : RenderPluginDelegate
{
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view) override
    {
        if (view == nullptr || view != watched.load())
            return;
        {
            std::unique_lock lock(mutex);
            if (holdNext)
            {
                holdNext = false;
                inside = true;
                changed.wait_for(lock, 400ms, [this] { return released; });
                inside = false;
            }
        }
        uint32_t sum = surface->targetWidth;
        if (CVPixelBufferRef buffer = surface->pixelBuffer)
        {
            CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
            const auto* bytes = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
            const size_t size = CVPixelBufferGetBytesPerRow(buffer) * CVPixelBufferGetHeight(buffer);
            for (size_t i = 0; bytes != nullptr && i < size; i += 64)
                sum += bytes[i];
            CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        }
        checksum += sum;
        ++frames;
    }

    void hold()
    {
        std::lock_guard lock(mutex);
        holdNext = true;
        inside = false;
        released = false;
    }
    // From the hold until the held call goes on.
    bool isInside()
    {
        std::lock_guard lock(mutex);
        return inside;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::atomic<UIView*> watched{nullptr};
    std::atomic<int> frames{0};
    std::atomic<uint32_t> checksum{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool holdNext = false;
    bool inside = false;
    bool released = false;
};

struct Change
{
    const char* name;
    // What the main thread does to the view while its frames are read; true when it removed it.
    bool (*apply)(const std::shared_ptr<ZerozaView>& view, int round);
};

const Change kChanges[] = {
    {"removed",
     [](const std::shared_ptr<ZerozaView>& view, int) {
         DisplayManager::Instance().unregisterView(view);
         return true;
     }},
    {"resized",
     [](const std::shared_ptr<ZerozaView>& view, int round) {
         PlistValue size = PlistValue::dictionary();
         size.setObject(PlistValue(160.0 + 16 * (round % 4)), "width");
         size.setObject(PlistValue(90.0 + 8 * (round % 3)), "height");
         DisplayManager::Instance().setViewResolution(size, view);
         return false;
     }},
    {"resized_and_removed",
     [](const std::shared_ptr<ZerozaView>& view, int round) {
         PlistValue size = PlistValue::dictionary();
         size.setObject(PlistValue(200.0 + 16 * round), "width");
         size.setObject(PlistValue(100.0), "height");
         DisplayManager::Instance().setViewResolution(size, view);
         DisplayManager::Instance().unregisterView(view);
         return true;
     }},
    {"rebuilt",
     [](const std::shared_ptr<ZerozaView>& view, int) {
         view->recreateRenderingSurface();
         return false;
     }},
};

struct FramesInFlightCase
{
    const char* bootLine;
    const Change* change;
};

class FramesInFlightTest : public testing::TestWithParam<FramesInFlightCase>
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    ChildProcessFolder bundles;
};

TEST_P(FramesInFlightTest, TheDelegateReadsAViewsFrameWhileTheMainThreadChangesTheView)
{
    EXPECT_EXIT(
        {
            const std::string bundle = PrepareEmbeddedProcess();
            std::ofstream(bundle + "/Data/boot.config") << GetParam().bootLine << "\n";
            ZerozaAppController& controller = RunUntilFramesRun();
            static std::shared_ptr<HoldingReader> s_Reader = std::make_shared<HoldingReader>();
            controller.setRenderDelegate(s_Reader);
            std::shared_ptr<ZerozaView> view;
            int delivered = 0;
            constexpr int kRounds = 3;
            for (int round = 0; round < kRounds; ++round)
            {
                if (view == nullptr)
                {
                    view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
                    DisplayManager::Instance().registerView(view);
                    s_Reader->watched = view.get();
                }
                s_Reader->hold();
                if (!Pump([] { return s_Reader->isInside(); }, 30s))
                    Finish("no frame of the view", "");
                const int before = s_Reader->frames.load();
                const bool removed = GetParam().change->apply(view, round);
                // The removed surface goes a little later on the main queue.
                const auto until = std::chrono::steady_clock::now() + 150ms;
                Pump([until] { return std::chrono::steady_clock::now() >= until; });
                s_Reader->release();
                delivered += Pump([&] { return s_Reader->frames.load() > before; }, 30s) ? 1 : 0;
                if (removed)
                    view = nullptr;
            }
            Finish("rounds with frames:" + std::to_string(delivered), "rounds with frames:" + std::to_string(kRounds));
        },
        ::testing::ExitedWithCode(0), "");
}

// A child process per test, with its own bundle folders.
class WhilePresentingTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    ChildProcessFolder bundles;
};

// The surface of a removed view goes a little later on the main queue, which reads
// its render buffers to take them from the cameras. The presenting thread may be in
// the middle of that view's present, about to rebuild those buffers for the size
// asked for last: the main thread reads them only once it holds the device.
using RemovedWhilePresentingTest = WhilePresentingTest;

TEST_F(RemovedWhilePresentingTest, TheRemovedSurfacesBuffersAreReadOnlyOnceThePresentHasEnded)
{
    EXPECT_EXIT(
        {
            const std::string bundle = PrepareEmbeddedProcess();
            std::ofstream(bundle + "/Data/boot.config") << "force-gfx-mt=1\n";
            ZerozaAppController& controller = RunUntilFramesRun();
            static std::shared_ptr<HoldingReader> s_Reader = std::make_shared<HoldingReader>();
            controller.setRenderDelegate(s_Reader);
            const auto view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
            DisplayManager::Instance().registerView(view);
            s_Reader->watched = view.get();
            s_Reader->hold();
            if (!Pump([] { return s_Reader->isInside(); }, 30s))
                Finish("no frame of the view", "");
            std::atomic<int> readsDuringThePresent{-1};
            NSLogSetCapture([&](const std::string& line) {
                if (line.find("unregisterView ZerozaDisableRenderBuffers in") == std::string::npos)
                    return;
                readsDuringThePresent = s_Reader->isInside() ? 1 : 0;
                s_Reader->release();
            });
            PlistValue size = PlistValue::dictionary();
            size.setObject(PlistValue(240.0), "width");
            size.setObject(PlistValue(120.0), "height");
            DisplayManager::Instance().setViewResolution(size, view);
            DisplayManager::Instance().unregisterView(view);
            Pump([&] { return readsDuringThePresent.load() >= 0; }, 30s);
            NSLogSetCapture([](const std::string&) {});
            s_Reader->release();
            const int64_t frames = GetTimeManager().GetFrameCount();
            const bool framesGoOn = Pump([&] { return GetTimeManager().GetFrameCount() > frames + 1; }, 30s);
            Finish("read during the present:" + std::to_string(readsDuringThePresent.load()) +
                       " frames go on:" + std::to_string(framesGoOn),
                   "read during the present:0 frames go on:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A size the host asks for is built on the presenting thread at the view's
// next present, which marks the view's display-list entry for a fresh size
// while the main thread reads the list.
using ResizedWhilePresentingTest = WhilePresentingTest;

TEST_F(ResizedWhilePresentingTest, TheDisplayListFollowsSizesThePresentingThreadBuilds)
{
    EXPECT_EXIT(
        {
            const std::string bundle = PrepareEmbeddedProcess();
            std::ofstream(bundle + "/Data/boot.config") << "force-gfx-mt=1\n";
            RunUntilFramesRun();
            const auto view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
            DisplayManager::Instance().registerView(view);
            const auto index = [&] {
                for (int32_t i = 0; i < kDisplayListCapacity; ++i)
                    if (GetDisplayByIndex(i) == view->handle())
                        return i;
                return -1;
            };
            std::string trace;
            for (const int width : {200, 240, 120, 320})
            {
                PlistValue size = PlistValue::dictionary();
                size.setObject(PlistValue(double(width)), "width");
                size.setObject(PlistValue(double(width / 2)), "height");
                DisplayManager::Instance().setViewResolution(size, view);
                int32_t w = 0;
                int32_t h = 0;
                // Every turn reads the list, as scripts asking for their displays do.
                Pump([&] {
                    const int32_t i = index();
                    return i >= 0 && GetDisplayListEntrySize(i, w, h) && w == width;
                }, 30s);
                trace += std::to_string(w) + "x" + std::to_string(h) + " ";
            }
            Finish(trace, "200x100 240x120 120x60 320x160 ");
        },
        ::testing::ExitedWithCode(0), "");
}

std::string CaseName(const testing::TestParamInfo<FramesInFlightCase>& info)
{
    return std::string(info.param.change->name) + (std::string(info.param.bootLine).find("mt") != std::string::npos ? "_mt" : "_direct");
}

INSTANTIATE_TEST_SUITE_P(Changes, FramesInFlightTest,
                         testing::Values(FramesInFlightCase{"force-gfx-mt=1", &kChanges[0]},
                                         FramesInFlightCase{"force-gfx-mt=1", &kChanges[1]},
                                         FramesInFlightCase{"force-gfx-mt=1", &kChanges[2]},
                                         FramesInFlightCase{"force-gfx-mt=1", &kChanges[3]}),
                         CaseName);
}  // namespace
