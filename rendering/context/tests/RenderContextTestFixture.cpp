/*
 * Fills the render context's hook table with fakes that append a text line to the running test's
 * event list, so the order of steps can be compared as strings. The fakes are lambdas without
 * captures and reach the fixture through two file-level pointers, which its constructor sets and
 * its destructor clears. Small structs travel through the context cast to the engine's opaque
 * types, and the Fake overloads cast them back. Prepared draws, shadow passes and command-buffer
 * copies are heap objects that a later hook deletes.
 */
#include "rendering/context/tests/RenderContextTestFixture.h"

#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ShadowDrawingSettings.h"

namespace
{
    // Both point into the live fixture and are null outside its lifetime, so the fakes may only
    // run while a fixture exists, and only one can exist at a time.
    std::vector<std::string>* s_Events = nullptr;
    RenderTargetDevice* s_Device = nullptr;

    struct FakeShadowPass
    {
        int32_t light;
        int32_t splits;
    };
    // The id is the lower bound of the render queue, which lets a test label its draws through an
    // ordinary filter setting.
    struct FakeDraw
    {
        int32_t id;
    };

    void Note(const std::string& line) { s_Events->push_back(line); }
    // The reverse of AsCommandBuffer. The cast holds only for objects that started out as a
    // FakeCommandBuffer; a real command buffer must not reach these hooks.
    FakeCommandBuffer& Fake(const RenderingCommandBuffer& buffer)
    {
        return *reinterpret_cast<FakeCommandBuffer*>(const_cast<RenderingCommandBuffer*>(&buffer));
    }
    FakeShadowPass& Fake(ShadowPass& pass) { return *reinterpret_cast<FakeShadowPass*>(&pass); }
    FakeDraw& Fake(ScriptableRenderContextArg& draw) { return *reinterpret_cast<FakeDraw*>(&draw); }

    // A draw notes the device viewport it finds, which shows the camera set-up before it.
    std::string ViewportNote()
    {
        const RectInt& rect = s_Device->viewport;
        return FormatToString(" at %d,%d %dx%d", rect.x, rect.y, rect.width, rect.height).c_str();
    }

    // Slots that are not assigned here keep the defaults of the struct. A derived fixture can fill
    // further slots once the base constructor has run.
    ScriptableRenderContextHooks FakeHooks()
    {
        ScriptableRenderContextHooks hooks;
        hooks.prepareDraw = [](const DrawRenderersRecord& record, JobBatch&) {
            Note(FormatToString("prepare draw %d", record.filtering.renderQueueLowerBound).c_str());
            return reinterpret_cast<ScriptableRenderContextArg*>(new FakeDraw{ record.filtering.renderQueueLowerBound });
        };
        // Executing a draw also frees it, so a prepared draw must go to either executeDraw or
        // releaseDraw, never to both. The note comes first because it reads the id.
        hooks.executeDraw = [](ScriptableRenderContextArg& draw) {
            Note(FormatToString("draw %d", Fake(draw).id).c_str() + ViewportNote());
            delete &Fake(draw);
        };
        hooks.releaseDraw = [](ScriptableRenderContextArg* draw) {
            Note(FormatToString("release draw %d", Fake(*draw).id).c_str());
            delete &Fake(*draw);
        };
        hooks.prepareShadowPass = [](const ShadowDrawingSettings* splits, int32_t count, JobBatch&, bool& runJobsFirst) {
            Note(FormatToString("prepare shadows light %d x%d", splits[0].lightIndex, count).c_str());
            // The layer-mask flag is borrowed to carry the runJobsFirst argument of ShadowSplit.
            // Only the first split is looked at, so a pass needs at least one split, and that one
            // decides for the whole pass.
            runJobsFirst = splits[0].useRenderingLayerMaskTest != 0;
            return reinterpret_cast<ShadowPass*>(new FakeShadowPass{ splits[0].lightIndex, count });
        };
        hooks.waitForShadowCasterData = [](ShadowPass& pass) { Note(FormatToString("wait casters light %d", Fake(pass).light).c_str()); };
        hooks.scheduleShadowCasterJobs = [](ShadowPass& pass, JobBatch&) {
            Note(FormatToString("schedule casters light %d", Fake(pass).light).c_str());
        };
        hooks.drawShadowSplit = [](ShadowPass& pass, int32_t split, void*) {
            Note(FormatToString("shadows light %d split %d", Fake(pass).light, split).c_str());
        };
        hooks.releaseShadowPass = [](ShadowPass* pass) {
            Note(FormatToString("release shadows light %d", Fake(*pass).light).c_str());
            delete &Fake(*pass);
        };
        hooks.copyCommandBuffer = [](const RenderingCommandBuffer& source, int32_t queueType) {
            // The copy is independent of the test's buffer, which may change or go away after
            // recording. The queue type is stamped on the copy only, and storedQueueType reads it
            // back from there.
            FakeCommandBuffer* copy = new FakeCommandBuffer(Fake(source));
            copy->queueType = queueType;
            return reinterpret_cast<RenderingCommandBuffer*>(copy);
        };
        hooks.releaseCommandBuffer = [](RenderingCommandBuffer* copy) {
            Note("release buffer " + Fake(*copy).name);
            delete &Fake(*copy);
        };
        hooks.storedQueueType = [](const RenderingCommandBuffer& copy) { return Fake(copy).queueType; };
        hooks.executeCommandBuffer = [](ScriptableRenderContext&, RenderingCommandBuffer& copy, int32_t queueType,
                                        const RenderTexture* const* target) {
            // A null outer pointer means that no target was given, while a pointer to a null
            // texture means the screen. The outer one must be tested first, as the second test
            // dereferences it.
            const std::string targetNote = target == nullptr ? "none" : *target == nullptr ? "screen" : "texture";
            Note(FormatToString("execute %s queue %d target ", Fake(copy).name.c_str(), queueType).c_str() + targetNote);
        };
        hooks.reportRenderPassRestrictions = [](const RenderingCommandBuffer& buffer) { return Fake(buffer).restrictedInRenderPass; };
        hooks.beginRenderPass = [](ScriptableRenderContext& context, const void*) {
            Note("begin render pass");
            // The hook itself marks the context as inside a pass with its first subpass still to
            // come; the fake for the end of the pass only writes its line.
            context.SetInsideRenderPass(true);
            context.SetFirstSubPassPending(true);
        };
        hooks.beginSubPass = [](ScriptableRenderContext&, const void*) { Note("begin subpass"); };
        hooks.endRenderPass = [](ScriptableRenderContext&) { Note("end render pass"); };
        hooks.renderSkybox = [](Camera&) { Note("skybox"); };
        hooks.invokeRenderObjectCallbacks = []() { Note("render-object callbacks"); };
        hooks.drawOverlayCanvases = [](int32_t display) { Note(FormatToString("overlay %d", display).c_str()); };
        hooks.drawSecondOverlay = [](int32_t display) { Note(FormatToString("second overlay %d", display).c_str()); };
        hooks.refreshSRPBatcherActive = []() { Note("refresh batcher flag"); };
        return hooks;
    }
}

const RenderingCommandBuffer& AsCommandBuffer(const FakeCommandBuffer& buffer)
{
    return *reinterpret_cast<const RenderingCommandBuffer*>(&buffer);
}

ShadowDrawingSettings ShadowSplit(int32_t light, int32_t filter, bool runJobsFirst)
{
    ShadowDrawingSettings settings;
    settings.lightIndex = light;
    settings.objectsFilter = filter;
    settings.useRenderingLayerMaskTest = runJobsFirst ? 1 : 0;
    return settings;
}

// The real hooks are saved in the initialiser list, before the body overwrites the table.
RenderContextTest::RenderContextTest() : m_SavedHooks(GetScriptableRenderContextHooks())
{
    // The pointers are set before the fakes are installed, so no fake can run and find them null.
    s_Events = &m_Events;
    s_Device = &m_Device;
    GetScriptableRenderContextHooks() = FakeHooks();
    CreateCameraManager();
    // Ownership has to be asked before the create call, since afterwards a state that was already
    // there looks the same as one made here.
    m_OwnsGlobalShaderState = GetGlobalShaderState() == nullptr;
    CreateGlobalShaderState();
    // The memory of once-only messages outlasts a test. Without this, a text logged by an earlier
    // test would be held back and counted as 0.
    ClearLogMessageOnce();
}

RenderContextTest::~RenderContextTest()
{
    if (m_OwnsGlobalShaderState)
        DestroyGlobalShaderState();
    DestroyCameraManager();
    // The fakes leave the table before the pointers they use are cleared.
    GetScriptableRenderContextHooks() = m_SavedHooks;
    s_Events = nullptr;
    s_Device = nullptr;
}

std::vector<std::string> RenderContextTest::TakeEvents()
{
    std::vector<std::string> events;
    // Swapping empties m_Events but keeps the same vector object, so s_Events stays valid and
    // later notes land in it.
    events.swap(m_Events);
    return events;
}

int32_t RenderContextTest::CountMessages(const std::string& text) const
{
    return m_Log.Count(text);
}
