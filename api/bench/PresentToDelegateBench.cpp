#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "api/VistrelEngine.h"
#include "api/VistrelEngineDelegate.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"

// The cost of handing one presented 1280x720 frame to the host: the facade's
// frame routing, its check that the frame's GPU work is done (none is left
// here), and a delegate that locks the pixel buffer and reads one row, against
// one 1280x720 BGRA memcpy. No pixel is copied on the path.

namespace
{
constexpr size_t kWidth = 1280;
constexpr size_t kHeight = 720;
constexpr size_t kFrameBytes = kWidth * kHeight * 4;

class RowReader : public VistrelEngineDelegate
{
public:
    void onReceiveMessage(const std::string&, const std::string&) override {}
    void onErrorMessage(const std::string&) override {}
    void onValueChange(const std::string&, const PlistValue&) override {}
    void onFrameResolved(UIView*, CVPixelBufferRef buffer) override
    {
        CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        const auto* row = static_cast<const uint32_t*>(CVPixelBufferGetBaseAddress(buffer));
        uint32_t sum = 0;
        for (size_t x = 0; x < CVPixelBufferGetWidth(buffer); ++x)
            sum += row[x];
        checksum += sum;
        width = CVPixelBufferGetWidth(buffer);
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    }
    uint64_t checksum = 0;
    size_t width = 0;
};

// A running player with one video-enabled view of the frame size.
struct Session
{
    std::shared_ptr<VistrelEngine> engine;
    std::shared_ptr<RowReader> reader = std::make_shared<RowReader>();
    std::shared_ptr<ZerozaView> view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 160, 90));
    ZerozaDisplaySurfaceBase* record = nullptr;
};

Session& StartedSession()
{
    static ChildProcessFolder bundles;
    static Session session = [] {
        Session started;
        ExecuteInitializeCallbacks();
        // Direct, so the calling thread is the presenting one, as behind a render
        // thread the render thread is.
        std::ofstream(PrepareEmbeddedProcess() + "/Data/boot.config") << "force-gfx-direct=1\n";
        started.engine = VistrelEngine::sharedInstance();
        started.engine->setDelegate(started.reader);
        started.engine->initialize();
        Pump([] { return IsPlayerStarted(); });
        const std::string view = "{\"view\": \"" + std::to_string(started.view->handle()) + "\"";
        started.engine->sendMsgToVistrel("setEncodeParam", "{\"width\": 1280, \"height\": 720}");
        started.engine->sendMsgToVistrel("addSceneView", view + "}");
        started.engine->sendMsgToVistrel("enableSceneVideo", view + ", \"enable\": 1}");
        const auto* reader = started.reader.get();
        if (!Pump([reader] { return reader->width == kWidth; }))
        {
            std::fprintf(stderr, "no 1280x720 frame reached the delegate\n");
            std::_Exit(1);
        }
        started.record = DisplayManager::Instance().display(started.view.get())->surface();
        return started;
    }();
    return session;
}

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> source(kFrameBytes, 1);
    std::vector<uint8_t> target(kFrameBytes);
    for (auto _ : state)
    {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FrameMemcpy);

void BM_PresentToDelegate(benchmark::State& state)
{
    Session& session = StartedSession();
    for (auto _ : state)
        session.engine->onFrameResolved(session.record, session.view.get());
    benchmark::DoNotOptimize(session.reader->checksum);
}
BENCHMARK(BM_PresentToDelegate);
}  // namespace
