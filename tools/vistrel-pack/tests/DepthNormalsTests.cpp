// The default depth-normals shader on the Metal device, drawn by the built-in
// loops' replacement pass over the sample camera's opaque objects: their view
// normals and depth, compared with a stored frame. A second frame first runs
// the depth pass over the same objects: it writes no colour, and its depth
// matches what the depth-normals draw writes, so the frame is the same.

#include <gtest/gtest.h>


#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/depth/DepthPass.h"
#include "rendering/camera/loops/replacement/ReplacementPass.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "sdk/apple/metal/tests/GoldenImage.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

namespace
{
    namespace fs = std::filesystem;

    // The render target gets this size, so a full readback is 160 * 90 = 14400 pixels, or 57600
    // bytes in a frame file.
    constexpr int32_t kWidth = 160, kHeight = 90;

    // DrawDepthNormals is a free function with a fixed signature, so the test hands it the shader
    // and the mode through these statics and takes the pixel count back from the third.
    Shader* s_DepthNormals = nullptr;
    bool s_DepthFirst = false;
    // Stays -1 until the depth pass has been measured; from 0 up it is the number of pixels that
    // pass changed.
    int32_t s_ColouredByDepth = -1;

    std::vector<uint32_t> ReadTarget() { return ReadTargetTopRowFirst(kWidth, kHeight); }

    // Stands in for the forward loop: the opaque objects into the depth-normals target.
    void DrawDepthNormals(RenderLoopContext& context, RenderObjectList& objects, const ForwardLoopOptions& options)
    {
        // A call without the opaque flag or without a scene leaves the target and the count as
        // they are.
        if (!options.opaque || context.scene == nullptr)
            return;
        // The loop binds the camera's target itself.
        RenderTexture::SetActive(context.camera->GetCurrentTargetTexture(), 0, -1, 0, 0);
        // Pixels that no object covers keep this colour, so it is part of the stored frame.
        ClearRenderTarget(kClearColor | kClearDepth, ColorRGBA(0.5f, 0.5f, 1, 1), 1.0f, 0, nullptr);
        if (s_DepthFirst)
        {
            // Taken after the clear, so the comparison below needs no assumption about how the
            // clear colour rounds to eight bits.
            const std::vector<uint32_t> cleared = ReadTarget();
            // Depth is not cleared again before the replacement draw, so that draw is tested
            // against the values left here.
            RenderDepthPass(objects, *context.scene, context.worldToCamera, DepthReplacement{}, false);
            const std::vector<uint32_t> pixels = ReadTarget();
            // An empty readback or one of another size gives -1, which also keeps the loop from
            // running, so a failed read cannot pass for 0 changed pixels. With equal sizes the
            // count starts at 0 and three differing pixels make it 3.
            s_ColouredByDepth = pixels.empty() || pixels.size() != cleared.size() ? -1 : 0;
            for (size_t i = 0; s_ColouredByDepth >= 0 && i < pixels.size(); ++i)
                s_ColouredByDepth += pixels[i] != cleared[i] ? 1 : 0;
        }
        RenderReplacementPass(objects, *context.scene, context.worldToCamera, s_DepthNormals, "RenderType");
    }

    // Renders the cameras once into a temporary target and writes the raw pixels to `frame`. The
    // result is empty on success and otherwise a short reason, which callers put in front of their
    // report; no file is written in that case.
    std::string RenderFrame(Camera& camera, const fs::path& frame)
    {
        auto* target = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        target->SetWidth(kWidth);
        target->SetHeight(kHeight);
        target->SetGraphicsFormat(8); // RGBA8 UNorm
        if (!target->Create())
            return "no render target";
        camera.SetTargetTexture(target);
        GetCameraManagerPtr()->RenderCameras();
        // Rendering may leave another target bound, so this one is made active again before
        // reading. If that fails, the empty vector ends in "no pixels" below.
        const std::vector<uint32_t> pixels = RenderTexture::SetActive(target, 0, -1, 0, 0) ? ReadTarget() : std::vector<uint32_t>();
        // The target is unbound from the device and taken off the camera before it is destroyed,
        // so neither is left holding a dead texture.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        camera.SetTargetTexture(nullptr);
        Object::DestroyAndUnregister(target);
        if (pixels.empty())
            return "no pixels";
        std::ofstream(frame, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
        return "";
    }

    // Reads a frame and deletes its file, so a frame can be read only once. A missing or short
    // file raises no error: the pixels it does not fill stay zero.
    std::vector<uint32_t> ReadFrame(const fs::path& frame)
    {
        std::vector<uint32_t> pixels(size_t(kWidth * kHeight), 0);
        std::ifstream(frame, std::ios::binary).read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 4));
        fs::remove(frame);
        return pixels;
    }
}

// The parameter is the threading switch handed to PlaySample; each value must give the same stored
// frame.
class VistrelPackDepthNormals : public testing::TestWithParam<const char*>
{
};

TEST_P(VistrelPackDepthNormals, TheSampleCamerasOpaqueObjectsGiveTheirNormalsAndDepthAfterTheDepthPassToo)
{
    const fs::path alone = Scratch("depth-normals-alone.rgba"), afterDepth = Scratch("depth-normals-after-depth.rgba");
    const std::string report = PlaySample("player-depth-normals", [&](RuntimeSceneManager&) {
        ApplyPendingPlayerLoop();
        PlayerLoop();
        Camera* camera = dynamic_cast<Camera*>(FindMainCamera());
        const char* name = "Hidden/Internal-DepthNormalsTexture";
        // Without a registry the shader stays null and is caught by the check below, before any
        // hook has been changed.
        s_DepthNormals = GetShaderNameRegistry() != nullptr ? GetShaderNameRegistry()->FindShader(name, std::strlen(name)) : nullptr;
        if (camera == nullptr || GetGfxDevice() == nullptr || s_DepthNormals == nullptr)
            return std::string("no camera or no depth-normals shader");
        BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
        // A copy, since `hooks` refers to the live table; it puts the whole table back after both
        // frames.
        const BuiltinRenderLoopHooks saved = hooks;
        hooks.doForwardRenderLoop = &DrawDepthNormals;
        std::string out = RenderFrame(*camera, alone);
        // Set only after the first frame, so the reported count comes from the second.
        s_DepthFirst = true;
        out += RenderFrame(*camera, afterDepth);
        hooks = saved;
        return out + "pixels coloured by the depth pass: " + std::to_string(s_ColouredByDepth);
    }, true, GetParam());
    // Both frames add nothing to the report on success. A failure reason in front, a count of -1
    // or one above 0 all differ from this text, and the assertion then stops before the frame
    // files are read.
    ASSERT_EQ(report, "pixels coloured by the depth pass: 0");
    const fs::path golden = goldenBeside(__FILE__, "sample_depth_normals_160x90.rgba");
    expectGolden(ReadFrame(alone), golden);
    expectGolden(ReadFrame(afterDepth), golden);
}

namespace
{
    // Names the cases by position, so the order here must follow the values in the instantiation
    // below: index 1, "force-gfx-mt", becomes "Threaded". A value added there needs a name here,
    // or the index runs past the array.
    std::string ModeName(const testing::TestParamInfo<const char*>& info)
    {
        static const char* const kNames[] = { "Direct", "Threaded", "GraphicsJobs" };
        return kNames[info.index];
    }
}

// Direct, client-threaded and (any "force-gfx-jobs" value) legacy graphics jobs.
INSTANTIATE_TEST_SUITE_P(ThreadingModes, VistrelPackDepthNormals, testing::Values("force-gfx-direct", "force-gfx-mt", "force-gfx-jobs"),
                         ModeName);

// The packed graphics settings name the default depth-normals shader, so a
// camera that asks for depth-normals gets its texture drawn with it.
namespace
{
    void (*s_ReplacementPass)(Camera&, CullResults&, Shader&) = nullptr;
    // One name per line in call order, so a second pass or another shader shows up in the report.
    std::string s_ReplacementShaders;

    // Notes the shader's name and then passes the call on to the hook that was installed before,
    // so the texture is still drawn.
    void NoteReplacementPass(Camera& camera, CullResults& results, Shader& shader)
    {
        s_ReplacementShaders += std::string(shader.GetName()) + "\n";
        if (s_ReplacementPass != nullptr)
            s_ReplacementPass(camera, results, shader);
    }
}

TEST(VistrelPackDepthNormalsSetting, ACameraAskingForDepthNormalsGetsItsTextureDrawn)
{
    const std::string report = PlaySample("player-depth-normals-setting", [](RuntimeSceneManager&) {
        ApplyPendingPlayerLoop();
        PlayerLoop();
        Camera* camera = dynamic_cast<Camera*>(FindMainCamera());
        if (camera == nullptr || GetGfxDevice() == nullptr)
            return std::string("no camera");
        constexpr uint32_t kDepthNormalsMode = 2;
        camera->SetDepthTextureMode(kDepthNormalsMode);
        CameraRenderHooks& hooks = GetCameraRenderHooks();
        // Saved before the hook is replaced: the other way round NoteReplacementPass would forward
        // to itself without end.
        s_ReplacementPass = hooks.renderReplacementTexturePass;
        hooks.renderReplacementTexturePass = &NoteReplacementPass;
        const fs::path frame = Scratch("depth-normals-setting.rgba");
        const std::string out = RenderFrame(*camera, frame);
        hooks.renderReplacementTexturePass = s_ReplacementPass;
        fs::remove(frame);
        return out + "drawn with: " + s_ReplacementShaders;
    }, true);
    // A single name means the pass ran exactly once.
    EXPECT_EQ(report, "drawn with: Hidden/Internal-DepthNormalsTexture\n");
}
