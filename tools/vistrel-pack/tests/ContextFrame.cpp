/*
 * Draws one frame of the sample's main camera through the render context and hands its pixels to
 * the calling test. The drawing happens in a child process whose memory the parent does not share,
 * so the pixels travel in a scratch file and failures travel as text, empty on success.
 * DrawSampleThroughContext prepares the description and the target, DrawFrame runs a recorder and
 * reads the target back, and FrameLighting and OpaqueFrameDraw give each recorder the same light
 * and draw settings.
 */
#include "tools/vistrel-pack/tests/ContextFrame.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTargetClear.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "lighting/lights/LightTypes.h"
#include "rendering/context/CullThroughContext.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "graphics/device/RenderSurface.h"
#include "rendering/context/RenderTargetIdentifier.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/culling/SRPBatcherActivity.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "tools/vistrel-pack/tests/BatchableLitShader.h"
#include "tools/vistrel-pack/tests/OpaqueDrawRecord.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

namespace
{
    namespace fs = std::filesystem;
    constexpr int32_t kRGBA8 = 8;
    // What the pipeline asks of every drawn object: light probes, lightmaps and its lights.
    constexpr uint32_t kPerObjectData = 0x01 | 0x08 | 0x10;

    // The sample's description and files with the lit material on the batchable shader; empty when the description changed shape.
    std::string BatchableDescription(const fs::path& folder)
    {
        std::string json = SampleText();
        // Both search strings include the exact quotes, line break and indentation of the sample
        // text, so reformatting the sample makes a search fail and the function return an empty
        // string.
        const std::string shaders = "\"shaders\": [";
        const std::string material = "\"name\": \"CheckerLit\",\n      \"shader\": \"Sample/Lit\"";
        const size_t shadersAt = json.find(shaders);
        const size_t materialAt = json.find(material);
        if (shadersAt == std::string::npos || materialAt == std::string::npos)
            return {};
        // Both offsets were taken from the unedited text. Editing the material first keeps
        // shadersAt valid while the shaders list stands before the materials; inserting the shader
        // first would move the material by the length of the new entry.
        json.replace(materialAt, material.size(), "\"name\": \"CheckerLit\",\n      \"shader\": \"Sample/LitBatched\"");
        // The new entry goes in front of the existing ones and ends in a comma, so the list must
        // already hold at least one shader for the JSON to stay valid.
        json.insert(shadersAt + shaders.size(), std::string("\n    ") + kBatchableLitShader + ",\n    ");
        fs::create_directories(folder);
        for (const fs::directory_entry& entry : fs::directory_iterator(SampleFolder()))
            fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
        // The temporary stream closes at the end of this statement, so the shader source is
        // complete on disk before the caller packs the folder.
        std::ofstream(folder / kBatchableLitFile) << kBatchableLitSource;
        return json;
    }

    // Returns a created target that the caller must destroy, or null after destroying the object
    // itself when the device cannot create it.
    RenderTexture* MakeTarget(int32_t width, int32_t height)
    {
        auto* target = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        target->SetWidth(width);
        target->SetHeight(height);
        target->SetGraphicsFormat(kRGBA8);
        if (target->Create())
            return target;
        Object::DestroyAndUnregister(target);
        return nullptr;
    }

    int32_t NameID(const char* name)
    {
        return FastPropertyName(name).index;
    }

    // The frame through the native calls.
    std::string RecordNatively(ScriptableRenderContext& context, Camera& camera)
    {
        CullResults* cull = CullThroughContext(context, camera);
        if (cull == nullptr)
            return "the camera did not cull";
        context.SetupCameraProperties(&camera, false, 0);
        // The lighting is read from the cull results, so culling has to succeed before the setup
        // buffer can be filled.
        const ContextFrameLighting lighting = FrameLighting(*cull);
        RenderingCommandBuffer* setup = RenderingCommandBuffer::Create();
        RenderTargetIdentifier cameraTarget;
        cameraTarget.type = kRenderTargetCamera;
        setup->SetRenderTarget(cameraTarget, kRenderLoadLoad, kRenderStoreStore, kRenderLoadLoad, kRenderStoreStore, 0, -1, 0);
        setup->ClearRenderTarget(kClearColor | kClearDepth, camera.GetBackgroundColor(), 1.0f, 0);
        const Vector4f* values[] = { &lighting.direction, &lighting.color, &lighting.ambient };
        for (size_t i = 0; i < 3; ++i)
            setup->SetGlobalVector(NameID(kContextFrameLightingNames[i]), *values[i]);
        context.ExecuteCommandBuffer(*setup);
        // The recorder's reference is given up here, after the buffer was handed to the context
        // and before ExecuteCommands runs.
        setup->Release();
        context.DrawRenderers(OpaqueFrameDraw(camera, cull, lighting.mainLight));
        context.ExecuteCommands();
        return {};
    }

    // The pipeline's frame for one camera; empty on success.
    std::string DrawFrame(Camera& camera, RenderTexture& target, const ContextFrameRequest& request, std::vector<uint32_t>& pixels)
    {
        // The target is set before recording because the recorders bind kRenderTargetCamera. It is
        // taken off the camera again on both ways out, since the caller destroys the texture next.
        camera.SetTargetTexture(&target);
        ScriptableRenderContext context;
        const std::string recorded = (request.recorder != nullptr ? request.recorder : &RecordNatively)(context, camera);
        if (!recorded.empty())
        {
            camera.SetTargetTexture(nullptr);
            return recorded;
        }

        pixels.clear();
        // When the target cannot be made active, the vector stays empty and the function reports
        // "no pixels".
        if (RenderTexture::SetActive(&target, 0, -1, 0, 0))
            pixels = ReadTargetTopRowFirst(request.width, request.height);
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        camera.SetTargetTexture(nullptr);
        return pixels.empty() ? std::string("no pixels") : std::string();
    }
}

// The order must match the values arrays in the recorders, which pair name and value by index.
const char* const kContextFrameLightingNames[3] = { "_WorldSpaceLightPos0", "_LightColor0", "zeroza_AmbientSky" };

ContextFrameLighting FrameLighting(const CullResults& cull)
{
    ContextFrameLighting lighting;
    const dynamic_array<VisibleLight>& lights = cull.scriptable.visibleLights;
    // The loop stops at the first directional light: for point, directional, directional it gives
    // 1. With none, mainLight stays -1 and direction and colour keep their initial values.
    for (size_t i = 0; i < lights.size() && lighting.mainLight < 0; ++i)
    {
        if (lights[i].lightType == kLightDirectional)
            lighting.mainLight = int32_t(i);
    }
    if (lighting.mainLight >= 0)
    {
        const VisibleLight& light = lights[size_t(lighting.mainLight)];
        const Vector3f forward = light.localToWorld.GetAxis(2);
        // The shader takes the dot product with a vector towards the light, so the axis along
        // which the light shines is negated. A light shining along (0, 0, 1) gives (0, 0, -1),
        // with w 0 for a direction.
        lighting.direction = Vector4f(-forward.x, -forward.y, -forward.z, 0);
        lighting.color = Vector4f(light.finalColor.r, light.finalColor.g, light.finalColor.b, light.finalColor.a);
    }
    ColorRGBA ambient(0, 0, 0, 0);
    if (const RenderSettings* settings = GetRenderSettings())
        ambient = settings->GetAmbientSkyColor();
    // In linear colour space the three colour channels are converted, and alpha passes through
    // unchanged.
    if (IsLinearColorSpaceActive())
        ambient = ColorRGBA(GammaToLinearSpace(ambient.r), GammaToLinearSpace(ambient.g), GammaToLinearSpace(ambient.b), ambient.a);
    lighting.ambient = Vector4f(ambient.r, ambient.g, ambient.b, ambient.a);
    return lighting;
}

DrawRenderersRecord OpaqueFrameDraw(Camera& camera, CullResults* cull, int32_t mainLight)
{
    DrawRenderersRecord record = OpaqueForwardBaseRecord(cull);
    record.drawing.perObjectData = kPerObjectData;
    record.drawing.mainLightIndex = mainLight;
    record.drawing.sorting.worldToCameraMatrix = camera.GetWorldToCameraMatrix();
    record.drawing.sorting.cameraPosition = camera.GetPosition();
    return record;
}

std::string DrawSampleThroughContext(const ContextFrameRequest& request, std::vector<uint32_t>& pixels)
{
    // The buffer gets its full size here because the read at the end fills it in place: 320 by 180
    // gives 57600 pixels, or 230400 bytes.
    pixels.assign(size_t(request.width) * size_t(request.height), 0);
    const fs::path frame = Scratch("context-frame.rgba");
    const auto play = [&](RuntimeSceneManager&) {
        ApplyPendingPlayerLoop();
        PlayerLoop();
        auto* camera = dynamic_cast<Camera*>(FindMainCamera());
        if (camera == nullptr || GetGfxDevice() == nullptr)
            return std::string("no camera or device");
        RenderTexture* target = MakeTarget(request.width, request.height);
        if (target == nullptr)
            return std::string("no render target");
        // The batcher switch is refreshed before DrawFrame, so that the frame is recorded with the
        // requested setting.
        SetUseScriptableRenderPipelineBatching(request.srpBatcher);
        RefreshSRPBatcherActive();
        const std::string drawn = DrawFrame(*camera, *target, request, pixels);
        Object::DestroyAndUnregister(target);
        if (drawn.empty())
            std::ofstream(frame, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
        return drawn;
    };
    std::string report;
    if (request.batchableShader)
    {
        const fs::path sources = Scratch("context-frame-sources");
        const std::string json = BatchableDescription(sources);
        report = json.empty() ? "the sample description has changed shape" : PlayDescription("context-frame", json, sources, play, true, request.bootOption);
        fs::remove_all(sources);
    }
    else
        report = PlaySample("context-frame", play, true, request.bootOption);
    // A failed run returns before the file is read, which leaves the zeroed pixels in place.
    if (!report.empty())
        return report;
    std::ifstream(frame, std::ios::binary).read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 4));
    fs::remove(frame);
    return {};
}
