// The camera manager's frame with 8 screen cameras over an empty scene (cull,
// callbacks, stacks, set-up, clear) against the device calls those cameras
// make: one frame's calls are recorded with their arguments and the reference
// makes exactly those calls, in order, directly on the device.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "objects/types/ObjectModelStartup.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    constexpr int kCameras = 8;

    // The device both benchmarks are timed on, so the device's own cost is the same on each side.
    // It remembers the viewport because the camera code may read it back.
    class BenchDevice : public StubGfxDevice
    {
    public:
        void SetViewport(const RectInt& rect) override { m_Rect = rect; }
        RectInt GetViewport() const override { return m_Rect; }
        // Summing the flags gives the clears a result that the benchmarks can hand to
        // DoNotOptimize.
        void Clear(uint32_t flags, const ColorRGBA&, float, int32_t) override { clears += flags; }
        uint32_t clears = 0;

    private:
        RectInt m_Rect{};
    };

    // Every state change, clear, frame and profile event the frame asks of the
    // device; queries are left out: they change nothing.
    struct DeviceCall
    {
        // A new kind needs both an override in RecordingDevice that records it and a case in
        // Replay, which has no default and would skip it silently.
        enum Kind : uint8_t
        {
            kBeginFrame,
            kBeginProfileEvent,
            kEndProfileEvent,
            kSetSRGBWrite,
            kSetWireframe,
            kSetFrontFaceFlip,
            kSetInvertProjection,
            kSetViewport,
            kSetScissorRect,
            kDisableScissor,
            kSetProjectionMatrix,
            kSetViewMatrix,
            kSetWorldMatrix,
            kSetStereoMatrix,
            kSetRenderTargets,
            kClear,
        };
        explicit DeviceCall(Kind of) : kind(of) {}

        Kind kind;
        // One flat record serves all kinds. A call fills just the fields its kind uses, and Replay
        // reads the same ones back; the rest keep their defaults.
        bool flag = false;
        int32_t eye = 0, matrixKind = 0, stencil = 0;
        uint32_t clearFlags = 0;
        float depth = 0;
        ColorRGBA color;
        RectInt rect{};
        Matrix4x4f matrix;
        // Kept as a pointer, so the marker has to outlive the recording and its replays.
        ProfilerMarker* marker = nullptr;
        RenderTargetSetup targets;
    };

    // Passes every call on as the bench device would and records it while `calls` is set.
    class RecordingDevice : public BenchDevice
    {
    public:
        // Borrowed from the caller, and null while nothing is to be recorded. It can be switched
        // between frames without changing the device.
        std::vector<DeviceCall>* calls = nullptr;

        void BeginFrame() override { Add(DeviceCall(DeviceCall::kBeginFrame)); }
        void BeginProfileEvent(ProfilerMarker* marker) override { Add(DeviceCall(DeviceCall::kBeginProfileEvent)).marker = marker; }
        void EndProfileEvent(ProfilerMarker* marker) override { Add(DeviceCall(DeviceCall::kEndProfileEvent)).marker = marker; }
        void SetSRGBWrite(bool enable) override { Add(DeviceCall(DeviceCall::kSetSRGBWrite)).flag = enable; }
        void SetWireframe(bool wireframe) override { Add(DeviceCall(DeviceCall::kSetWireframe)).flag = wireframe; }
        void SetFrontFaceFlip(bool flip) override { Add(DeviceCall(DeviceCall::kSetFrontFaceFlip)).flag = flip; }
        void SetInvertProjectionMatrix(bool invert) override
        {
            Add(DeviceCall(DeviceCall::kSetInvertProjection)).flag = invert;
            // Setters of state that can be read back also reach the base class. Otherwise the
            // camera code could see stale values while recording and make different calls from
            // those in the timed frame.
            BenchDevice::SetInvertProjectionMatrix(invert);
        }
        void SetViewport(const RectInt& rect) override
        {
            Add(DeviceCall(DeviceCall::kSetViewport)).rect = rect;
            // Without this, GetViewport would keep returning the empty rectangle the device starts
            // with.
            BenchDevice::SetViewport(rect);
        }
        void SetScissorRect(const RectInt& rect) override { Add(DeviceCall(DeviceCall::kSetScissorRect)).rect = rect; }
        void DisableScissor() override { Add(DeviceCall(DeviceCall::kDisableScissor)); }
        void SetProjectionMatrix(const Matrix4x4f& matrix) override
        {
            Add(DeviceCall(DeviceCall::kSetProjectionMatrix)).matrix = matrix;
            BenchDevice::SetProjectionMatrix(matrix);
        }
        void SetViewMatrix(const Matrix4x4f& matrix) override
        {
            Add(DeviceCall(DeviceCall::kSetViewMatrix)).matrix = matrix;
            BenchDevice::SetViewMatrix(matrix);
        }
        void SetWorldMatrix(const Matrix4x4f& matrix) override
        {
            Add(DeviceCall(DeviceCall::kSetWorldMatrix)).matrix = matrix;
            BenchDevice::SetWorldMatrix(matrix);
        }
        void SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix) override
        {
            // The reference is good until the next recorded call, which may reallocate the vector,
            // so the fields are filled in at once.
            DeviceCall& call = Add(DeviceCall(DeviceCall::kSetStereoMatrix));
            call.eye = eye;
            call.matrixKind = kind;
            call.matrix = matrix;
            BenchDevice::SetStereoMatrix(eye, kind, matrix);
        }
        void SetRenderTargets(const RenderTargetSetup& setup) override { Add(DeviceCall(DeviceCall::kSetRenderTargets)).targets = setup; }
        void Clear(uint32_t flags, const ColorRGBA& color, float depth, int32_t stencil) override
        {
            DeviceCall& call = Add(DeviceCall(DeviceCall::kClear));
            call.clearFlags = flags;
            call.color = color;
            call.depth = depth;
            call.stencil = stencil;
            BenchDevice::Clear(flags, color, depth, stencil);
        }

    private:
        // Returns the stored record, so that each override can fill in its arguments with one
        // expression whether or not recording is on.
        DeviceCall& Add(const DeviceCall& call)
        {
            // A shared dummy that takes the writes while recording is off. Its contents are never
            // read, but being static it ties the recorder to one thread at a time.
            static DeviceCall s_Ignored(DeviceCall::kBeginFrame);
            if (calls == nullptr)
                return s_Ignored;
            calls->push_back(call);
            return calls->back();
        }
    };

    // Through the current device, as the camera code reaches it: every call stays virtual.
    __attribute__((noinline)) void Replay(const std::vector<DeviceCall>& calls)
    {
        // Fetched once per replay, so the reference side pays for one lookup of the current device
        // and then a switch and a virtual call per record.
        GfxDevice& device = *GetGfxDevice();
        for (const DeviceCall& call : calls)
        {
            switch (call.kind)
            {
                case DeviceCall::kBeginFrame: device.BeginFrame(); break;
                case DeviceCall::kBeginProfileEvent: device.BeginProfileEvent(call.marker); break;
                case DeviceCall::kEndProfileEvent: device.EndProfileEvent(call.marker); break;
                case DeviceCall::kSetSRGBWrite: device.SetSRGBWrite(call.flag); break;
                case DeviceCall::kSetWireframe: device.SetWireframe(call.flag); break;
                case DeviceCall::kSetFrontFaceFlip: device.SetFrontFaceFlip(call.flag); break;
                case DeviceCall::kSetInvertProjection: device.SetInvertProjectionMatrix(call.flag); break;
                case DeviceCall::kSetViewport: device.SetViewport(call.rect); break;
                case DeviceCall::kSetScissorRect: device.SetScissorRect(call.rect); break;
                case DeviceCall::kDisableScissor: device.DisableScissor(); break;
                case DeviceCall::kSetProjectionMatrix: device.SetProjectionMatrix(call.matrix); break;
                case DeviceCall::kSetViewMatrix: device.SetViewMatrix(call.matrix); break;
                case DeviceCall::kSetWorldMatrix: device.SetWorldMatrix(call.matrix); break;
                case DeviceCall::kSetStereoMatrix: device.SetStereoMatrix(call.eye, call.matrixKind, call.matrix); break;
                case DeviceCall::kSetRenderTargets: device.SetRenderTargets(call.targets); break;
                case DeviceCall::kClear: device.Clear(call.clearFlags, call.color, call.depth, call.stencil); break;
            }
        }
    }

    struct Scene
    {
        // The managers are created before the cameras, which are built on the object model and
        // join the camera manager. Nothing here tears them down again, so this may run once per
        // process.
        Scene()
        {
            // Culling schedules its jobs as in the player; with no workers they
            // run where they are waited for, so both sides use one thread.
            JobSystem::CreateJobQueue("Job", "Worker", 0, true);
            CreateBackgroundJobQueue();
            StartObjectModel();
            CreateCameraManager();
            CreateGlobalShaderState();
            for (int i = 0; i < kCameras; ++i)
            {
                // Cameras apart, so each has its own view matrix.
                Camera& camera = MakeSceneCamera(Vector3f(float(i), 0, -10));
                // Distinct depths give the cameras a definite order, the same in the recorded
                // frame as in the timed ones.
                camera.SetDepth(static_cast<float>(i));
                camera.SetClearFlags(2);
                // Each camera draws its own strip, so every one is its own stack.
                camera.SetNormalizedViewportRect(Rectf{i / float(kCameras), 0, 1.0f / kCameras, 1});
                // Leaving and joining again after the depth and rectangle are set makes the
                // manager file the camera by its final values.
                GetCameraManagerPtr()->RemoveCamera(camera);
                GetCameraManagerPtr()->AddCamera(camera);
                cameras.push_back(&camera);
            }
        }
        std::vector<Camera*> cameras;
    };

    Scene& GetScene()
    {
        // Built on the first call and then shared by both benchmarks, whichever runs first.
        // Callers put a device and a screen size in place before asking for it.
        static Scene scene;
        return scene;
    }

    void BM_CameraManagerFrame(benchmark::State& state)
    {
        // Declared before the scope that makes it current, so it is destroyed after that scope has
        // ended.
        BenchDevice device;
        CurrentGfxDeviceScope scope(device);
        ScreenSizeScope screen(640, 480);
        // Builds the scene ahead of the loop, so its set-up is not timed.
        GetScene();
        for (auto _ : state)
        {
            // These two calls make up the whole measured frame. RecordFrameCalls must issue the
            // same pair in the same order, or the reference would replay a different frame.
            GetCameraManagerPtr()->RenderCameras();
            GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(device.clears);
    }
    BENCHMARK(BM_CameraManagerFrame);

    // One frame's device calls; the frame before it is left out so that no
    // first-frame set-up is recorded.
    std::vector<DeviceCall> RecordFrameCalls()
    {
        RecordingDevice device;
        CurrentGfxDeviceScope scope(device);
        ScreenSizeScope screen(640, 480);
        GetScene();
        std::vector<DeviceCall> calls;
        for (int frame = 0; frame < 2; ++frame)
        {
            // Frame 0 runs with recording off and warms up the scene; frame 1 is the one kept.
            device.calls = frame == 1 ? &calls : nullptr;
            GetCameraManagerPtr()->RenderCameras();
            GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr);
        }
        return calls;
    }

    void BM_DirectDeviceFrame(benchmark::State& state)
    {
        // Recorded before the timed device exists. The recorder is gone by the time the replay
        // starts, so the copying of arguments into records is not part of the measurement.
        const std::vector<DeviceCall> calls = RecordFrameCalls();
        BenchDevice device;
        CurrentGfxDeviceScope scope(device);
        // The same screen size as in the recording and in the camera benchmark.
        ScreenSizeScope screen(640, 480);
        for (auto _ : state)
            Replay(calls);
        benchmark::DoNotOptimize(device.clears);
        // The number of calls in one frame, not a total over the iterations. It tells how much
        // device work the two timings have in common, and a jump in it means that the camera code
        // now asks more of the device.
        state.counters["device_calls"] = double(calls.size());
    }
    BENCHMARK(BM_DirectDeviceFrame);
}
