/*
 * Runs recorded render passes through a ScriptableRenderContext and checks where their draws land,
 * what gets logged and what state is left behind. Most tests build attachment descriptors, pass
 * them with a list of subpasses to the fixture's Run, then compare the notes, target pointers and
 * messages that come out. The draw and blit hooks capture nothing, so they report through
 * file-level and static variables which the fixture points at the running test. The later tests
 * put a client in front of a special device whose BeginFrame rewrites the back-buffer records, and
 * run a pass around that moment. In the threaded ones the order of submitting the frame, running
 * the pass, resuming the render thread and waiting for it decides what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/strings/FormatToString.h"
#include "core/threads/Semaphore.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/SurfaceLogDevice.h"
#include "graphics/textures/RenderBufferManager.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/passes/NativeRenderPassTypes.h"
#include "rendering/context/passes/NativeRenderPasses.h"
#include "rendering/context/tests/RenderContextTestFixture.h"

namespace
{
// Width and height differ, so code that swaps them fails the size checks. Half the width gives 32
// x 32, the mismatching attachment of the validation test.
constexpr int32_t kWidth = 64, kHeight = 32;
// The first value has to pass as a colour format and the second as a depth format. The validation
// test builds its expected messages from the names GetGraphicsFormatDesc gives for both.
constexpr GraphicsFormat kColorFormat = 8, kDepthFormat = 92;

// One subpass as Run takes it. The numbers are indices into the attachment list handed to the same
// call, not surfaces. The depth attachment is not named here, because it is chosen once for the
// whole pass.
struct SubPass
{
    std::vector<int32_t> colors;
    std::vector<int32_t> inputs;
    bool readOnlyDepth = false;
};

// Hooks are captureless lambdas and cannot hold the fixture, so they reach it through these
// pointers. The constructor sets them anew for every test, and they are valid only while that
// fixture lives.
RenderTargetDevice* s_Device = nullptr;
std::vector<std::string>* s_Notes = nullptr;
// Counts the calls of the blit hook. Its address also serves as the argument prepareDraw hands
// out.
int32_t s_Blits = 0;
// Describes the latest blit only, so it says something only once a blit has happened in the test
// that reads it.
bool s_BlitHadDepth = false;

class NativeRenderPassTest : public RenderContextTest
{
protected:
    NativeRenderPassTest()
    {
        // The hooks below are set after this call, so the counting blit is the one in place when a
        // test starts.
        InstallNativeRenderPasses();
        // Passes take their temporaries from this pool, so it has to exist before the first Run.
        // The destructor takes it down again.
        RenderBufferManager::Create();
        s_Device = &m_Device;
        s_Notes = &m_Notes;
        s_Blits = 0;
        // Draws note where they land: the subpass and the first colour surface.
        GetScriptableRenderContextHooks().prepareDraw = [](const DrawRenderersRecord&, JobBatch&) {
            // The pointer is only a token: executeDraw ignores its argument and releaseDraw frees
            // nothing, so no ownership goes with it.
            return reinterpret_cast<ScriptableRenderContextArg*>(&s_Blits);
        };
        GetScriptableRenderContextHooks().executeDraw = [](ScriptableRenderContextArg&) {
            // This can be null when nothing is bound as colour, which is why the flag test and the
            // resolve lookup below both check it first.
            const RenderSurfaceBase* target = s_Device->active.color[0];
            // The current subpass is -1 outside a pass. A draw that still runs after its pass was
            // refused therefore notes "draw in subpass -1", while one in the second subpass on a
            // memoryless surface notes "draw in subpass 1 memoryless".
            s_Notes->push_back(FormatToString("draw in subpass %d%s", s_Device->GetCurrentSubPass(),
                                              target != nullptr && (target->flags & kSurfaceCreateMemoryless) ? " memoryless" : "")
                                   .c_str());
            s_Targets.push_back(target);
            // The resolve surface has to be copied out during the draw: the pass sets it for its
            // own span and puts the old one back at the end, so reading it after Run would show
            // the wrong value.
            s_Resolves.push_back(target != nullptr ? target->resolveSurface : nullptr);
            if (s_TakeDeviceInDraw)
            {
                GetGfxDevice()->AcquireThreadOwnership();
                GetGfxDevice()->ReleaseThreadOwnership();
            }
        };
        GetScriptableRenderContextHooks().releaseDraw = [](ScriptableRenderContextArg*) {};
        // The copy is counted, not carried out. Tests can tell that a substitute would have been
        // copied back, and whether depth came along, but no pixels move.
        GetNativeRenderPassHooks().blitToBackBuffer = [](RenderTexture&, RenderTexture* depth) {
            ++s_Blits;
            s_BlitHadDepth = depth != nullptr;
        };
        // These vectors are static and outlive a fixture, so entries of an earlier test would
        // shift the indices that later tests read.
        s_Targets.clear();
        s_Resolves.clear();
    }
    ~NativeRenderPassTest() override
    {
        // Goes back to default hooks, so that no pass run after this fixture is gone calls the
        // counting lambda.
        GetNativeRenderPassHooks() = NativeRenderPassHooks{};
        // The pool is emptied while the manager and the fixture's device, a base class member,
        // both still exist. Only then is the manager destroyed.
        GetRenderBufferManager()->Cleanup();
        RenderBufferManager::Destroy();
    }

    RenderTexture& Texture(int32_t width = kWidth, GraphicsFormat color = kColorFormat, GraphicsFormat depth = 0, int32_t samples = 1,
                           int32_t height = kHeight)
    {
        // Formats and sample count are set before Create, which makes the surfaces from them.
        // Height is the last parameter, apart from width: Texture(640, kColorFormat, 0, 1, 480) is
        // a 640 x 480 colour texture, and Texture(kWidth, 0, kDepthFormat) has depth and no
        // colour.
        RenderTexture& texture = NewTexture(width, height);
        texture.SetGraphicsFormat(color);
        texture.SetDepthStencilFormat(depth);
        texture.SetAntiAliasing(samples);
        EXPECT_TRUE(texture.Create());
        return texture;
    }

    static AttachmentDescriptor Attachment(int32_t format, int32_t type = kRenderTargetTransient, int32_t instanceID = 0)
    {
        AttachmentDescriptor descriptor;
        // Clear and store are the defaults that tests override. Storing a transient attachment is
        // reported with a "RenderPass:" message though the pass still runs, so a test that expects
        // no such message must change the store action of its transients.
        descriptor.loadAction = kRenderLoadClear;
        descriptor.storeAction = kRenderStoreStore;
        descriptor.graphicsFormat = format;
        descriptor.loadStoreTarget.type = type;
        descriptor.loadStoreTarget.instanceID = instanceID;
        return descriptor;
    }
    static AttachmentDescriptor Attachment(const RenderTexture& texture, int32_t format = kColorFormat)
    {
        // The descriptor carries the texture's instance ID and no surface pointer. The format is
        // not read from the texture: a depth texture needs kDepthFormat passed explicitly, or it
        // would be described as colour.
        return Attachment(format, kRenderTargetRenderTexture, texture.GetInstanceID());
    }

    // Records a pass with one draw per subpass and runs it.
    void Run(const std::vector<AttachmentDescriptor>& attachments, const std::vector<SubPass>& subPasses, int32_t depthIndex = -1,
             int32_t width = kWidth, int32_t height = kHeight, int32_t samples = 1)
    {
        // A fresh context for each call, so commands recorded by an earlier Run can never be
        // executed again.
        ScriptableRenderContext context;
        RecordBeginRenderPass(context, width, height, samples, attachments.data(), int32_t(attachments.size()), depthIndex);
        for (const SubPass& subPass : subPasses)
        {
            // An empty list gives a count of 0 and possibly a null pointer, which recording
            // accepts. The final false leaves the stencil writable; no test using Run asks for
            // read-only stencil.
            RecordBeginSubPass(context, subPass.colors.data(), int32_t(subPass.colors.size()), subPass.inputs.data(),
                               int32_t(subPass.inputs.size()), subPass.readOnlyDepth, false);
            context.DrawRenderers(DrawRenderersRecord{});
            context.EndSubPass();
        }
        context.EndRenderPass();
        // The commands are executed before Run returns, but behind a threaded client the device
        // may still be catching up. Tests on such a client call FinishCommands before they look at
        // what the device did.
        context.ExecuteCommands();
        // Taken after execution and before the context goes out of scope. It must be false once a
        // pass has ended properly.
        m_InsideAfterSubmit = context.IsInsideRenderPass();
    }

    std::vector<std::string> TakeNotes()
    {
        // Swapping empties the member as it returns the notes, so loops that run several passes
        // see only the notes added since the last call.
        std::vector<std::string> notes;
        notes.swap(m_Notes);
        return notes;
    }

    std::vector<std::string> m_Notes;
    bool m_InsideAfterSubmit = false;
    // One entry per draw, in draw order. Tests mostly compare these by address, since the surface
    // behind an entry may be gone once the pass has ended.
    static std::vector<const RenderSurfaceBase*> s_Targets;
    // The resolve surface of the first colour target at each draw.
    static std::vector<const RenderSurfaceBase*> s_Resolves;
    // Each draw takes the real device from a threaded client's render thread and gives it back.
    static bool s_TakeDeviceInDraw;
};
std::vector<const RenderSurfaceBase*> NativeRenderPassTest::s_Targets;
std::vector<const RenderSurfaceBase*> NativeRenderPassTest::s_Resolves;
bool NativeRenderPassTest::s_TakeDeviceInDraw = false;

using Notes = std::vector<std::string>;
} // namespace

// Recording has its own checks, made before anything is stored: a refused pass adds no command,
// leaves the context closed and logs one message. Attachment contents are not looked at yet, only
// counts, indices and samples.
TEST_F(NativeRenderPassTest, RecordingRefusesBadPassesAndRecordsNothing)
{
    // Only the first element is filled in, the others are default descriptors. That is enough
    // because the accepted case with nine attachments is recorded without its contents being
    // checked.
    const AttachmentDescriptor ten[10] = { Attachment(kColorFormat) };
    struct Case
    {
        const char* message; // empty: recorded
        int32_t samples;
        int32_t count;
        int32_t depthIndex;
        bool multisampling;
    };
    // The cases sit on the limits. Depth index 2 with 2 attachments is one past the end, 10
    // attachments are one too many, and 9 with depth index 8 is the largest pass accepted. A
    // sample count of 0 is recorded even without multisampling support, whereas 4 is refused
    // there.
    const Case cases[] = {
        { "BeginRenderPass: depth attachment index 2 is not valid attachment.", 1, 2, 2, true },
        { "BeginRenderPass: At least one attachment is required to begin a renderpass.", 1, 0, -1, true },
        { "BeginRenderPass: 10 attachments were given, but at most 9 are supported.", 1, 10, -1, true },
        { "BeginRenderPass: MSAA requires support for multisampled textures.", 4, 1, -1, false },
        { "BeginRenderPass: MSAA sample count 16 is not supported. Sample count must be 1, 2, 4 or 8.", 16, 1, -1, true },
        { "BeginRenderPass: MSAA sample count 3 is not supported. Sample count must be 1, 2, 4 or 8.", 3, 1, -1, true },
        { "", 0, 1, -1, false },
        { "", 8, 9, 8, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.samples);
        const bool recorded = std::string(c.message).empty();
        GetGraphicsCaps().hasMultisampling = c.multisampling;
        ScriptableRenderContext context;
        // The counts below are per case, so messages of the case before must be gone.
        m_Log.Clear();
        RecordBeginRenderPass(context, kWidth, kHeight, c.samples, ten, c.count, c.depthIndex);
        EXPECT_EQ(context.GetCommands().size(), recorded ? 1u : 0u);
        EXPECT_EQ(context.IsRenderPassOpen(), recorded);
        // The prefix is counted as well as the full text: together they show that the expected
        // reason was logged and no second one beside it.
        EXPECT_EQ(CountMessages("BeginRenderPass:"), recorded ? 0 : 1);
        if (!recorded)
        {
            EXPECT_EQ(CountMessages(c.message), 1);
        }
    }
    GetGraphicsCaps().hasMultisampling = true;

    // Nine descriptors travel whole.
    ScriptableRenderContext context;
    AttachmentDescriptor nine[9];
    // Each slot gets its own format, 8 + i, so a descriptor copied to the wrong place shows. The
    // last slot must read back as 16.
    for (int32_t i = 0; i < 9; ++i)
        nine[i] = Attachment(kColorFormat + i);
    RecordBeginRenderPass(context, kWidth, kHeight, 1, nine, 9, -1);
    const auto& payload = *static_cast<const BeginRenderPassPayload*>(context.GetCommands()[0].payload);
    EXPECT_EQ(payload.attachmentCount, 9);
    EXPECT_EQ(payload.depthAttachmentIndex, -1);
    EXPECT_EQ(payload.attachments[8].graphicsFormat, kColorFormat + 8);
}

// Colour count, input count and the two read-only flags share one word in the payload, while the
// indices travel in arrays of their own. The accessors and the raw word are both checked.
TEST_F(NativeRenderPassTest, SubPassRecordingPacksItsWordAndRefusesMoreThanEightIndices)
{
    const int32_t indices[9] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    ScriptableRenderContext context;
    // The inputs start one element into the array, so they are 1 and 2. That makes inputs[1] equal
    // 2 and keeps it distinct from colors[1], which is 1.
    RecordBeginSubPass(context, indices, 8, indices + 1, 2, true, false);
    RecordBeginSubPass(context, nullptr, 0, indices, 1, false, true);
    // An assertion that stops the test, since the lines below index into the command list.
    ASSERT_EQ(context.GetCommands().size(), 2u);
    const auto& first = *static_cast<const BeginSubPassPayload*>(context.GetCommands()[0].payload);
    EXPECT_EQ(first.ColorCount(), 8);
    EXPECT_EQ(first.InputCount(), 2);
    EXPECT_TRUE(first.ReadOnlyDepth());
    EXPECT_FALSE(first.ReadOnlyStencil());
    EXPECT_EQ(first.colors[7], 7);
    EXPECT_EQ(first.inputs[1], 2);
    const auto& second = *static_cast<const BeginSubPassPayload*>(context.GetCommands()[1].payload);
    // With no colours and read-only depth off, what is left is the input count 1 shifted by 7 and
    // the read-only stencil bit: 0x80 | 0x8000 = 0x8080. Changing the packing breaks this line
    // even if the accessors still agree with it.
    EXPECT_EQ(second.word, 1 << 7 | 0x8000);

    // Nine is one over the limit, tried once for colours and once for inputs. The command count
    // must stay at 2, so a refused subpass is dropped whole and not cut down to eight.
    RecordBeginSubPass(context, indices, 9, nullptr, 0, false, false);
    RecordBeginSubPass(context, nullptr, 0, indices, 9, false, false);
    EXPECT_EQ(context.GetCommands().size(), 2u);
    EXPECT_EQ(CountMessages("BeginSubPass: The maximum suppported number of color attachment indices is 8."), 1);
    EXPECT_EQ(CountMessages("BeginSubPass: The maximum suppported number of input attachment indices is 8."), 1);
}

TEST_F(NativeRenderPassTest, OneToThreeSubPassesRunInOrderOnTheirTargets)
{
    RenderTexture& a = Texture();
    RenderTexture& b = Texture();
    RenderTexture& depth = Texture(kWidth, 0, kDepthFormat);
    const std::vector<AttachmentDescriptor> attachments = { Attachment(a), Attachment(b), Attachment(depth, kDepthFormat) };
    // The subpasses form a chain: the first writes attachment 0, the second reads 0 and writes 1,
    // the third reads 1 and writes 0 again. Each one after the first depends on the result of the
    // one before.
    const std::vector<SubPass> all = { { { 0 }, {} }, { { 1 }, { 0 } }, { { 0 }, { 1 } } };
    for (size_t count = 1; count <= 3; ++count)
    {
        SCOPED_TRACE(count);
        s_Targets.clear();
        // Runs the first one, two and then all three subpasses. Attachment 2 is the depth
        // attachment each time, and attachment 1 stays unused when only one subpass runs.
        Run(attachments, std::vector<SubPass>(all.begin(), all.begin() + count), 2);
        Notes expected;
        for (size_t i = 0; i < count; ++i)
            expected.push_back(FormatToString("draw in subpass %d", int32_t(i)).c_str());
        EXPECT_EQ(TakeNotes(), expected);
        // The third draw returns to the first texture, so a device that merely stepped through the
        // attachments in order would fail here.
        const RenderSurfaceBase* order[3] = { a.GetColorSurface(), b.GetColorSurface(), a.GetColorSurface() };
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(s_Targets[i], order[i]);
        EXPECT_FALSE(m_InsideAfterSubmit);
        EXPECT_EQ(m_Device.GetCurrentSubPass(), -1);
    }
    // The log is not cleared between the rounds, so this covers all three passes.
    EXPECT_EQ(CountMessages("RenderPass:"), 0);
    EXPECT_EQ(CountMessages("BeginSubPass:"), 0);
}

// Each case is wrong in one respect and is found when the commands execute, after recording has
// accepted it. The whole pass is then given up, yet the draws inside it still run and the pool
// ends where it began.
TEST_F(NativeRenderPassTest, ValidationErrorsAbortOnlyThePass)
{
    RenderTexture& color = Texture();
    RenderTexture& half = Texture(kWidth / 2);
    RenderTexture& multisampled = Texture(kWidth, kColorFormat, 0, 4);
    AttachmentDescriptor unassigned;
    // Wipes whatever values the constructor gave, because an all-zero descriptor is what
    // validation reports as never assigned. The cast to void* keeps compilers from warning about
    // memset on a class type.
    std::memset(static_cast<void*>(&unassigned), 0, sizeof(unassigned));
    AttachmentDescriptor noFormat = Attachment(color);
    noFormat.graphicsFormat = 0;
    AttachmentDescriptor resolveNowhere = Attachment(color);
    // Asks for a resolve without naming a resolve target, which leaves nothing to resolve into.
    resolveNowhere.storeAction = kRenderStoreResolve;
    AttachmentDescriptor unknownTarget = Attachment(kColorFormat, 7);
    AttachmentDescriptor missingTemporary = Attachment(kColorFormat, kRenderTargetPropertyName);
    // No temporary was ever made under this name, so the lookup fails first and the missing
    // surface is reported after it. That is why this case expects two messages.
    missingTemporary.loadStoreTarget.nameID = 5;
    AttachmentDescriptor noInstance = Attachment(kColorFormat, kRenderTargetRenderTexture, 0);
    // A value no graphics format has: no temporary can be made of it.
    constexpr int32_t kUnknownFormat = 9999;
    const std::string depthName = GetGraphicsFormatDesc(kDepthFormat).name;
    const std::string colorName = GetGraphicsFormatDesc(kColorFormat).name;
    struct Case
    {
        std::vector<AttachmentDescriptor> attachments;
        int32_t depthIndex;
        std::vector<SubPass> subPasses;
        // All of these must be logged exactly once. The last one also labels the case in failure
        // output, so the list must not be empty.
        std::vector<std::string> messages;
    };
    // Where sizes differ the message gives the attachment first: half of 64 is 32, hence 32 x 32
    // against the pass's 64 x 32. In the last case input index 1 is one past the single
    // attachment, and only the second subpass uses it, yet the draws of both subpasses land
    // outside a pass.
    const std::vector<Case> cases = {
        { { unassigned }, -1, { { { 0 }, {} } }, { "RenderPass: AttachmentDescriptor for attachment 0 is invalid. It was probably never assigned." } },
        { { noFormat }, -1, { { { 0 }, {} } }, { "RenderPass: GraphicsFormat.None is not supported for attachment 0." } },
        { { Attachment(color) }, 0, { { {}, {} } },
          { "RenderPass: Attachment 0 is declared as depth attachment but " + colorName + " is not a valid depth format." } },
        { { Attachment(color), Attachment(kDepthFormat) }, -1, { { { 0 }, {} } },
          { "RenderPass: Format " + depthName + " is not supported for attachment 1. Depth formats are only supported for the depth attachment." } },
        { { Attachment(multisampled) }, -1, { { { 0 }, {} } }, { "RenderPass: Attachment 0 was created with 4 samples but 1 samples were requested." } },
        { { Attachment(color), Attachment(half) }, -1, { { { 0, 1 }, {} } },
          { "RenderPass: The dimensions or sample count of attachment 1 do not match RenderPass specifications (32 x 32 1AA) vs (64 x 32 1AA)." } },
        { { resolveNowhere }, -1, { { { 0 }, {} } }, { "RenderPass: Missing resolve surface for attachment 0" } },
        { { Attachment(kUnknownFormat) }, -1, { { { 0 }, {} } }, { "RenderPass: Unable to create transient attachment 0 with format Unknown and 1 samples." } },
        { { unknownTarget }, -1, { { { 0 }, {} } },
          { "Attempting to render to an unsupported RenderTargetIdentifier type 7", "RenderPass: Unable to find surface for attachment 0" } },
        { { missingTemporary }, -1, { { { 0 }, {} } }, { "Could not find temp RT for name 5", "RenderPass: Unable to find surface for attachment 0" } },
        { { noInstance }, -1, { { { 0 }, {} } },
          { "Missing instance ID from RenderTexture given to RenderTargetIdentifier!", "RenderPass: Unable to find surface for attachment 0" } },
        { { Attachment(color) }, -1, { { { 0 }, {} }, { { 0 }, { 1 } } },
          { "BeginSubPass: Input attachment 0 of subpass 1 is not a valid attachment index (1)." } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.messages.back());
        m_Log.Clear();
        // Messages logged through the once-only helper stay silent after their first time. Without
        // this reset a case could miss a message that an earlier case or test already caused.
        ClearLogMessageOnce();
        // Taken just before the pass, so the comparison at the end shows whether this pass
        // returned what it took, whatever else is out.
        const size_t takenBefore = GetRenderBufferManager()->GetTakenTextureCount();
        Run(c.attachments, c.subPasses, c.depthIndex);
        for (const std::string& message : c.messages)
            EXPECT_EQ(CountMessages(message), 1) << message;
        // Draws of the pass still run, outside any pass.
        const Notes notes = TakeNotes();
        EXPECT_EQ(notes.size(), c.subPasses.size());
        for (const std::string& note : notes)
            EXPECT_EQ(note, "draw in subpass -1");
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), takenBefore) << "temporaries are returned";
    }
}

// The device resolves a multisampled surface into the resolve surface the
// surface names. A pass names its resolve target, or none, for its own span
// only: afterwards the surface resolves into its own resolved surface again,
// so that later rendering neither lands in the pass's target (which may be
// gone by then) nor loses its own resolve.
TEST_F(NativeRenderPassTest, AResolveSurfaceLastsOnlyForItsPass)
{
    RenderTexture& single = Texture();
    RenderTexture& multisampled = Texture(kWidth, kColorFormat, 0, 4);
    RenderTexture& resolved = Texture();
    // A precondition for the rest: the 4-sample texture must own a resolved surface. Without one
    // the checks for a restored surface would compare null with null and prove nothing.
    ASSERT_NE(multisampled.GetResolvedColorSurface(), nullptr);
    struct Case
    {
        RenderTexture* target;
        int32_t samples;
        int32_t storeAction;
        const RenderSurfaceBase* duringPass;
    };
    // The resolve target is filled in for every case, but only the two resolving store actions may
    // use it. With the others the surface resolves into nothing during the pass, even where the
    // multisampled texture has a resolved surface of its own.
    const Case cases[] = {
        { &single, 1, kRenderStoreResolve, resolved.GetColorSurface() },
        { &single, 1, kRenderStoreStoreAndResolve, resolved.GetColorSurface() },
        { &single, 1, kRenderStoreStore, nullptr },
        { &multisampled, 4, kRenderStoreResolve, resolved.GetColorSurface() },
        { &multisampled, 4, kRenderStoreStore, nullptr },
        { &multisampled, 4, kRenderStoreDontCare, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, store action " << c.storeAction);
        RenderSurfaceBase* surface = c.target->GetColorSurface();
        // Remembered before the pass, as this is the value that has to be back afterwards.
        const RenderSurfaceBase* own = surface->resolveSurface;
        AttachmentDescriptor attachment = Attachment(*c.target);
        attachment.storeAction = c.storeAction;
        attachment.resolveTarget.type = kRenderTargetRenderTexture;
        attachment.resolveTarget.instanceID = resolved.GetInstanceID();
        s_Resolves.clear();
        Run({ attachment }, { { { 0 }, {} } }, -1, kWidth, kHeight, c.samples);
        ASSERT_EQ(TakeNotes(), (Notes{ "draw in subpass 0" }));
        // One subpass means one draw, so the vector must hold exactly one entry.
        EXPECT_EQ(s_Resolves, (std::vector<const RenderSurfaceBase*>{ c.duringPass }));
        EXPECT_EQ(surface->resolveSurface, own) << "after the pass";
    }
    EXPECT_EQ(multisampled.GetColorSurface()->resolveSurface, multisampled.GetResolvedColorSurface());

    // A pass refused at a later attachment gives the earlier ones theirs back too.
    AttachmentDescriptor resolving = Attachment(multisampled);
    // Attachment 0 is valid here and has its resolve surface redirected before attachment 1 fails,
    // having 1 sample where the pass wants 4. The refusal must undo that redirection too, or the
    // surface would keep pointing at a texture the pass no longer has a claim on.
    resolving.storeAction = kRenderStoreResolve;
    resolving.resolveTarget.type = kRenderTargetRenderTexture;
    resolving.resolveTarget.instanceID = resolved.GetInstanceID();
    Run({ resolving, Attachment(single) }, { { { 0, 1 }, {} } }, -1, kWidth, kHeight, 4);
    EXPECT_EQ(CountMessages("RenderPass: Attachment 1 was created with 1 samples but 4 samples were requested."), 1);
    EXPECT_EQ(multisampled.GetColorSurface()->resolveSurface, multisampled.GetResolvedColorSurface());
}

// A script run by a draw releases a texture of the pass while the pass is open:
// neither the device nor the emulation touches its surfaces when the pass ends,
// and the attachment left keeps its own resolve surface.
TEST_F(NativeRenderPassTest, ATextureReleasedInsideThePassIsNotTouchedWhenItEnds)
{
    // Static locals, because a lambda without captures can still use them. They carry the texture
    // to release into the hook and the resolve count back out.
    static RenderTexture* s_ReleasedInDraw = nullptr;
    static size_t s_ResolvesBeforeRelease = 0;
    // Replaces the fixture's note-taking hook for this test, so TakeNotes and s_Targets stay empty
    // here. The next fixture installs its own again.
    GetScriptableRenderContextHooks().executeDraw = [](ScriptableRenderContextArg&) {
        s_ReleasedInDraw->Release();
        // Counted after the release, so the comparison below covers only what ending the pass
        // does.
        s_ResolvesBeforeRelease = s_Device->resolves.size();
    };
    // Both ends of the resolve are tried: the surface resolved from and the surface resolved into.
    // Either one being gone must stop the resolve.
    for (bool attachmentReleased : { true, false })
    {
        SCOPED_TRACE(attachmentReleased ? "the attachment's texture" : "the resolve target's texture");
        RenderTexture& multisampled = Texture(kWidth, kColorFormat, 0, 4);
        RenderTexture& resolved = Texture();
        AttachmentDescriptor attachment = Attachment(multisampled);
        attachment.storeAction = kRenderStoreResolve;
        attachment.resolveTarget.type = kRenderTargetRenderTexture;
        attachment.resolveTarget.instanceID = resolved.GetInstanceID();
        s_ReleasedInDraw = attachmentReleased ? &multisampled : &resolved;
        Run({ attachment }, { { { 0 }, {} } }, -1, kWidth, kHeight, 4);
        EXPECT_EQ(m_Device.GetCurrentSubPass(), -1);
        EXPECT_EQ(m_Device.resolves.size(), s_ResolvesBeforeRelease) << "nothing resolves from or into a released surface";
        // Only checked while the attachment still exists. When it was the one released, it has no
        // surface left whose resolve target could be read.
        if (!attachmentReleased)
        {
            EXPECT_EQ(multisampled.GetColorSurface()->resolveSurface, multisampled.GetResolvedColorSurface());
        }
        m_Device.resolves.clear();
    }
}

// A script's render buffer keeps the surface its texture had when it was
// taken; once the texture released or lost it, the attachment names freed
// memory. Only a surface the named texture has now is attached.
TEST_F(NativeRenderPassTest, ABufferAttachmentWhoseTextureLostTheSurfaceIsRefused)
{
    enum class Fate
    {
        kKept,
        kReleased,
        kRecreated,
        kDestroyed,
    };
    const Fate fates[] = { Fate::kKept, Fate::kReleased, Fate::kRecreated, Fate::kDestroyed };
    for (Fate fate : fates)
    {
        SCOPED_TRACE(int(fate));
        // Made directly and not through the fixture's Texture(), because this test destroys the
        // texture itself. Every fate has to end in exactly one DestroyAndUnregister.
        auto* texture = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(kWidth);
        texture->SetHeight(kHeight);
        texture->SetGraphicsFormat(kColorFormat);
        ASSERT_TRUE(texture->Create());
        // A buffer attachment names its texture by instance ID beside the raw surface pointer. The
        // ID is what makes a stale pointer detectable: the pointer can be compared with the
        // surfaces that texture has now, without reading through it.
        AttachmentDescriptor buffer = Attachment(kColorFormat, kRenderTargetBufferPointer, texture->GetInstanceID());
        buffer.loadStoreTarget.bufferPointer = texture->GetColorSurface();
        if (fate == Fate::kReleased || fate == Fate::kRecreated)
            texture->Release();
        if (fate == Fate::kRecreated)
        {
            ASSERT_TRUE(texture->Create());
            // The heap may give a new surface the freed one's address: the pointer then
            // names a surface the texture has now, and nothing tells it from a fresh one.
            const void* stale = buffer.loadStoreTarget.bufferPointer;
            // Both surfaces are compared, since the freed address could have gone to either. Such
            // a round can show nothing, so it is skipped and not counted as a failure.
            if (stale == texture->GetColorSurface() || stale == texture->GetDepthSurface())
            {
                // The continue below jumps past the cleanup at the end of the loop, so the texture
                // has to go here.
                Object::DestroyAndUnregister(texture);
                continue;
            }
        }
        if (fate == Fate::kDestroyed)
            Object::DestroyAndUnregister(texture);
        m_Log.Clear();
        s_Targets.clear();
        Run({ buffer }, { { { 0 }, {} } });
        // Released, recreated and destroyed must all be refused alike, with the draw running
        // outside a pass.
        const bool attached = fate == Fate::kKept;
        EXPECT_EQ(TakeNotes(), (Notes{ attached ? "draw in subpass 0" : "draw in subpass -1" }));
        EXPECT_EQ(CountMessages("RenderPass: Unable to find surface for attachment 0"), attached ? 0 : 1);
        if (fate != Fate::kDestroyed)
            Object::DestroyAndUnregister(texture);
    }

    // The screen's buffers belong to no texture: they are taken as they are. The back buffer is 640 x 480.
    AttachmentDescriptor screen = Attachment(kColorFormat, kRenderTargetBufferPointer, 0);
    // Instance ID 0 in the descriptor says that no texture owns this buffer, so there is none to
    // check the pointer against.
    screen.loadStoreTarget.bufferPointer = m_Device.GetBackBufferColorSurface();
    s_Targets.clear();
    Run({ screen }, { { { 0 }, {} } }, -1, 640, 480);
    EXPECT_EQ(TakeNotes(), (Notes{ "draw in subpass 0" }));
    EXPECT_EQ(s_Targets, (std::vector<const RenderSurfaceBase*>{ m_Device.GetBackBufferColorSurface() }));
}

// Misplaced commands are recorded without complaint and reported when they execute. A pass that
// has its end survives them, while one that lacks its end does not begin at all.
TEST_F(NativeRenderPassTest, CommandsOutOfPlaceInAPassAreReported)
{
    RenderTexture& color = Texture();
    const AttachmentDescriptor attachment = Attachment(color);
    const int32_t zero = 0;
    ScriptableRenderContext context;
    RecordBeginRenderPass(context, kWidth, kHeight, 1, &attachment, 1, -1);
    // Comes before any subpass and is reported for it, but it still runs. Its note says subpass 0,
    // so the device already stands in the first subpass when the pass begins.
    context.DrawRenderers(DrawRenderersRecord{});
    context.EndSubPass();
    RecordBeginSubPass(context, &zero, 1, nullptr, 0, false, false);
    // A second begin with no end between, followed by a nested pass. The single EndSubPass and
    // EndRenderPass after them close the outer pass.
    RecordBeginSubPass(context, &zero, 1, nullptr, 0, false, false);
    RecordBeginRenderPass(context, kWidth, kHeight, 1, &attachment, 1, -1);
    context.EndSubPass();
    context.EndRenderPass();
    context.ExecuteCommands();
    // Only the presence of each message is asked for, as one misplaced command may cause another
    // to be reported as well.
    for (const char* message : { "RenderPass: No subpass started.", "RenderPass: Attempting to end a Subpass without calling BeginSubpass.",
                                 "BeginSubPass: Attempting to start a subpass within a subpass!",
                                 "RenderPass: Attempting to start a new RenderPass without disposing the previously active one first!" })
        EXPECT_GE(CountMessages(message), 1) << message;
    EXPECT_EQ(TakeNotes(), Notes{ "draw in subpass 0" }) << "the pass itself begins";

    m_Log.Clear();
    ScriptableRenderContext unfinished;
    RecordBeginRenderPass(unfinished, kWidth, kHeight, 1, &attachment, 1, -1);
    RecordBeginSubPass(unfinished, &zero, 1, nullptr, 0, false, false);
    unfinished.DrawRenderers(DrawRenderersRecord{});
    unfinished.ExecuteCommands();
    EXPECT_EQ(CountMessages("RenderPass: Missing EndRenderPass. It's required to end a RenderPass before calling ScriptableRenderContext.Submit"), 1);
    // The missing end is noticed early enough that the pass is never begun: the draw runs, but
    // outside any subpass.
    EXPECT_EQ(TakeNotes(), Notes{ "draw in subpass -1" });
}

// Without tile memory a transient attachment is an ordinary pooled texture, and with it the
// surface carries the memoryless flag. The draw hook turns that flag into the suffix of its note.
TEST_F(NativeRenderPassTest, TransientAttachmentsAreMemorylessOnlyWithTileMemory)
{
    AttachmentDescriptor transient = Attachment(kColorFormat);
    // Loading makes no sense for contents that do not exist before the pass, and neither does the
    // store action that Attachment sets by default. Both are reported in each round, and the pass
    // runs regardless.
    transient.loadAction = kRenderLoadLoad;
    for (bool tileLocal : { false, true })
    {
        SCOPED_TRACE(tileLocal);
        GetGraphicsCaps().hasNativeRenderPass = tileLocal;
        m_Log.Clear();
        Run({ transient }, { { { 0 }, {} } });
        EXPECT_EQ(TakeNotes(), Notes{ tileLocal ? "draw in subpass 0 memoryless" : "draw in subpass 0" });
        EXPECT_EQ(CountMessages("RenderPass: RenderBufferLoadAction.Load is not supported for transient attachment 0."), 1);
        EXPECT_EQ(CountMessages("RenderPass: RenderBufferStoreAction.Store is not supported for transient attachment 0."), 1);
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u) << "the temporary goes back when the pass ends";
    }
    // The caps are shared state, so the tile memory switched on by the last round is turned off
    // again.
    GetGraphicsCaps().hasNativeRenderPass = false;
}

// Reading the back buffer as an input is what calls for a substitute when there is no tile memory.
// The pass then draws into a pooled texture, which is copied to the back buffer once at the end.
// With tile memory the real surface is attached and nothing is copied.
TEST_F(NativeRenderPassTest, ReadingTheBackBufferWithoutTileMemoryDrawsIntoASubstituteCopiedBack)
{
    // The back buffer is 640 x 480.
    RenderTexture& other = Texture(640, kColorFormat, 0, 1, 480);
    AttachmentDescriptor backBuffer = Attachment(kColorFormat, kRenderTargetCamera);
    backBuffer.loadAction = kRenderLoadLoad;
    const std::vector<AttachmentDescriptor> attachments = { backBuffer, Attachment(other) };
    // The first subpass writes the back buffer, and the second reads it while writing the other
    // texture. Both attachments must be 640 x 480, as all attachments of a pass have to match in
    // size.
    const std::vector<SubPass> subPasses = { { { 0 }, {} }, { { 1 }, { 0 } } };
    for (bool tileLocal : { false, true })
    {
        SCOPED_TRACE(tileLocal);
        GetGraphicsCaps().hasNativeRenderPass = tileLocal;
        s_Targets.clear();
        s_Blits = 0;
        m_Log.Clear();
        // The message about loading may be logged once only, so the round that expects it needs a
        // clean start whatever ran earlier.
        ClearLogMessageOnce();
        Run(attachments, subPasses, -1, 640, 480);
        ASSERT_EQ(s_Targets.size(), 2u);
        // Compares two truth values: the first draw lands on the real back buffer exactly when
        // tile memory is there.
        EXPECT_EQ(s_Targets[0] == m_Device.GetBackBufferColorSurface(), tileLocal);
        EXPECT_EQ(s_Blits, tileLocal ? 0 : 1);
        EXPECT_FALSE(s_BlitHadDepth);
        EXPECT_EQ(CountMessages("Trying to load color backbuffer into a complex RenderPass setup, results undefined."), tileLocal ? 0 : 1);
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
    }
    GetGraphicsCaps().hasNativeRenderPass = false;
}

// The pool hands a texture back as it was left: one a script released while it
// had it still has no surfaces when a pass takes it again.
TEST_F(NativeRenderPassTest, APassTakesAPooledTemporaryWhoseSurfacesWereReleased)
{
    AttachmentDescriptor backBuffer = Attachment(kColorFormat, kRenderTargetCamera);
    backBuffer.loadAction = kRenderLoadLoad;
    RenderTexture& other = Texture(640, kColorFormat, 0, 1, 480);
    // The second case needs a substitute because its second subpass reads the back buffer, so it
    // expects one blit. The plain transient expects none.
    const struct
    {
        const char* what;
        std::vector<AttachmentDescriptor> attachments;
        std::vector<SubPass> subPasses;
        int32_t width, height, blits;
    } cases[] = {
        { "a transient attachment", { Attachment(kColorFormat) }, { { { 0 }, {} } }, kWidth, kHeight, 0 },
        { "the back buffer's substitute", { backBuffer, Attachment(other) }, { { { 0 }, {} }, { { 1 }, { 0 } } }, 640, 480, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        s_Targets.clear();
        // This first run only serves to find out which texture the pool hands out. By the time it
        // returns, the temporary is back in the pool.
        Run(c.attachments, c.subPasses, -1, c.width, c.height);
        ASSERT_FALSE(s_Targets.empty());
        RenderTexture* temporary = RenderTexture::FindBySurface(s_Targets[0]);
        ASSERT_NE(temporary, nullptr);
        // Drops the surfaces but not the texture object, which stays in the pool and is handed out
        // again by the next run.
        temporary->Release();

        // The notes of the first run would otherwise stand in front of those checked below.
        TakeNotes();
        s_Targets.clear();
        s_Blits = 0;
        m_Log.Clear();
        ClearLogMessageOnce();
        Run(c.attachments, c.subPasses, -1, c.width, c.height);
        EXPECT_EQ(CountMessages("RenderPass: Unable to create transient attachment"), 0);
        ASSERT_FALSE(s_Targets.empty());
        // Shows that the same pooled texture was taken and that its surfaces were made anew. The
        // next check is needed with it, since two null pointers would compare equal as well.
        EXPECT_EQ(s_Targets[0], temporary->GetColorSurface());
        EXPECT_NE(s_Targets[0], nullptr);
        EXPECT_EQ(TakeNotes().front(), "draw in subpass 0");
        EXPECT_EQ(s_Blits, c.blits);
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
    }
}

// The device refuses a subpass writing an attachment that does not exist: the
// draws then go straight to the back buffer, and the substitute, never drawn
// into, must not be copied over them.
TEST_F(NativeRenderPassTest, APassTheDeviceRefusesCopiesNoSubstituteBack)
{
    RenderTexture& other = Texture(640, kColorFormat, 0, 1, 480);
    const std::vector<AttachmentDescriptor> attachments = { Attachment(kColorFormat, kRenderTargetCamera), Attachment(other) };
    s_Blits = 0;
    // Colour index 7 does not exist among two attachments. The error starts with
    // "BeginRenderPass:" because the device finds it, which is after the pass has already taken
    // its substitute. The first subpass is valid but loses its place in the pass too.
    Run(attachments, { { { 0 }, {} }, { { 7 }, { 0 } } }, -1, 640, 480);
    EXPECT_EQ(CountMessages("BeginRenderPass: Color attachment 0 of subpass 1 is not a valid attachment index (7)."), 1);
    EXPECT_EQ(TakeNotes(), (Notes{ "draw in subpass -1", "draw in subpass -1" }));
    EXPECT_EQ(s_Blits, 0);
    // The substitute goes back to the pool even though the pass never began.
    EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
}

TEST_F(NativeRenderPassTest, ReadingBothBackBuffersCopiesTheColourBackWithTheDepth)
{
    RenderTexture& other = Texture(640, kColorFormat, 0, 1, 480);
    AttachmentDescriptor depth = Attachment(kDepthFormat, kRenderTargetDepth);
    // Only depth is loaded, colour keeps the clear that Attachment sets. That is why just one of
    // the two messages about loading is expected.
    depth.loadAction = kRenderLoadLoad;
    const std::vector<AttachmentDescriptor> attachments = { Attachment(kColorFormat, kRenderTargetCamera), depth, Attachment(other) };
    s_Blits = 0;
    // The device takes two inputs, and the depth attachment as one only read-only.
    const int32_t savedTargets = GetGraphicsCaps().maxMRTs;
    GetGraphicsCaps().maxMRTs = 2;
    // The second subpass writes attachment 2 and reads 0 and 1, which are the colour and depth
    // back buffers. The true makes depth read-only there, and the 1 after the subpasses names the
    // depth attachment of the whole pass.
    Run(attachments, { { { 0 }, {} }, { { 2 }, { 0, 1 }, true } }, 1, 640, 480);
    GetGraphicsCaps().maxMRTs = savedTargets;
    EXPECT_EQ(TakeNotes(), (Notes{ "draw in subpass 0", "draw in subpass 1" }));
    EXPECT_EQ(s_Blits, 1);
    EXPECT_TRUE(s_BlitHadDepth);
    EXPECT_EQ(CountMessages("Trying to load depth backbuffer into a complex RenderPass setup, results undefined."), 1);
    EXPECT_EQ(CountMessages("Trying to load color backbuffer"), 0) << "the colour is cleared, not loaded";
    EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
}

TEST_F(NativeRenderPassTest, TargetsCompareByTheirKind)
{
    // Only its address is used, as something a buffer identifier can point to.
    RenderSurfaceBase surface;
    auto id = [&](int32_t type, int32_t name = 0, int32_t instance = 0, RenderSurfaceBase* pointer = nullptr) {
        RenderTargetIdentifier identifier;
        identifier.type = type;
        identifier.nameID = name;
        identifier.instanceID = instance;
        identifier.bufferPointer = pointer;
        return identifier;
    };
    // The pairs that are expected to match differ in fields that do not count for their kind:
    // camera and depth targets compare by type alone, property names by name, buffers by pointer
    // and textures by instance. An unknown type matches nothing, not even an identical identifier.
    const struct
    {
        RenderTargetIdentifier a, b;
        bool same;
    } cases[] = {
        { id(kRenderTargetCamera, 1), id(kRenderTargetCamera, 2), true },
        { id(kRenderTargetDepth), id(kRenderTargetDepth, 0, 3), true },
        { id(kRenderTargetCamera), id(kRenderTargetDepth), false },
        { id(kRenderTargetPropertyName, 4), id(kRenderTargetPropertyName, 4, 9), true },
        { id(kRenderTargetPropertyName, 4), id(kRenderTargetPropertyName, 5), false },
        { id(kRenderTargetBufferPointer, 0, 0, &surface), id(kRenderTargetBufferPointer, 1, 0, &surface), true },
        { id(kRenderTargetBufferPointer, 0, 0, &surface), id(kRenderTargetBufferPointer), false },
        { id(kRenderTargetRenderTexture, 0, 7), id(kRenderTargetRenderTexture, 1, 7), true },
        { id(kRenderTargetRenderTexture, 0, 7), id(kRenderTargetRenderTexture, 0, 8), false },
        { id(9), id(9), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameRenderTarget(c.a, c.b), c.same) << c.a.type << " " << c.b.type;
    EXPECT_EQ(CountMessages("Attempting to compare an unsupported RenderTargetIdentifier type 9"), 1);
}

namespace
{
// Describes its back-buffer records anew when a frame begins, as a new drawable
// arrives: late when asked (so that the main thread of a threaded client meets
// the records first, unsynchronised), or held half-way. Given a display's
// descriptions, it copies them over the records whole instead.
class FrameStartDevice : public SurfaceLogDevice
{
public:
    // The size BeginFrame writes into the records. Set it before the client's BeginFrame is
    // submitted, since the render thread reads it without a lock.
    uint16_t nextWidth = 0;
    uint16_t nextHeight = 0;
    bool late = false;
    bool holdHalfWay = false;
    // Either one being set switches BeginFrame to copying, and then the next size and the half-way
    // hold are not used. The pointers must stay valid until the frame has begun.
    const RenderSurfaceBase* displayColor = nullptr;
    const RenderSurfaceBase* displayDepth = nullptr;
    // A handshake: the device releases halfWay once the record is half written and then waits for
    // resume. A test that sets holdHalfWay has to release resume before it waits for the render
    // thread, or neither side goes on.
    Semaphore halfWay;
    Semaphore resume;

    // Runs on the render thread when the client is threaded, and in the caller's thread otherwise.
    // The sleep gives a threaded test's main thread time to run its pass before the records are
    // written.
    void BeginFrame() override
    {
        if (late)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (displayColor != nullptr || displayDepth != nullptr)
        {
            if (displayColor != nullptr)
                CopyRenderSurfaceDesc(backBufferColor, displayColor);
            if (displayDepth != nullptr)
                CopyRenderSurfaceDesc(backBufferDepth, displayDepth);
            return;
        }
        RenderSurfaceBase& record = *backBufferColor;
        // Height is written before the pause and width after it. With records of 64 x 32 and a
        // next frame of 128 x 64, the held record reads 64 x 64, a size that neither frame has, so
        // a pass checked against it would fail.
        record.height = record.scaledHeight = nextHeight;
        if (holdHalfWay)
        {
            halfWay.Release();
            resume.Acquire();
        }
        record.width = record.scaledWidth = nextWidth;
        record.samples = 1;
        record.flags = 0;
        record.format = kColorFormat;
        record.backBuffer = 1;
        // The depth record is rewritten only after the pause, so while held it still describes the
        // old frame. Its format is left as it was.
        backBufferDepth->width = backBufferDepth->scaledWidth = nextWidth;
        backBufferDepth->height = backBufferDepth->scaledHeight = nextHeight;
    }
};

// The device's back-buffer records, kWidth x kHeight, made and freed around a case.
struct BackBufferRecords
{
    // Both surfaces are already allocated when the body runs, through the default initialisers of
    // the members. The body only describes them and hands them to the device.
    explicit BackBufferRecords(SurfaceLogDevice& owner) : device(owner)
    {
        for (RenderSurfaceBase* surface : { color, depth })
        {
            surface->width = surface->scaledWidth = kWidth;
            surface->height = surface->scaledHeight = kHeight;
            surface->backBuffer = 1;
        }
        color->colorSurface = 1;
        color->format = kColorFormat;
        depth->format = kDepthFormat;
        device.backBufferColor = color;
        device.backBufferDepth = depth;
    }
    ~BackBufferRecords()
    {
        // The device has to outlive this object, so declare it first. A client that may still use
        // the records must be gone before this runs, which the tests ensure with an inner scope.
        device.DeallocRenderSurface(color);
        device.DeallocRenderSurface(depth);
    }
    // A copy would free the same two surfaces a second time.
    BackBufferRecords(const BackBufferRecords&) = delete;
    BackBufferRecords& operator=(const BackBufferRecords&) = delete;

    // Keep this member first: members are initialised in order of declaration, and the two
    // allocations below go through this reference.
    SurfaceLogDevice& device;
    RenderSurfaceBase* color = device.AllocRenderSurface(true);
    RenderSurfaceBase* depth = device.AllocRenderSurface(false);
};
} // namespace

// A pass on the camera target submitted through a threaded device while its
// render thread begins the next frame and describes the real back buffer anew:
// the pass is checked against the back buffer as the main thread last saw it,
// never against a record half rewritten (held: the next frame's size arrives
// half-way) nor one being written (late: ThreadSanitizer), whether it draws
// into the back buffer or reads it as an input, in tile memory or through a
// substitute.
TEST_F(NativeRenderPassTest, APassOnTheBackBufferIsCheckedWhileTheRenderThreadRewritesIt)
{
    // Stored transients are reported with a "RenderPass:" message, and this test expects none, so
    // the scratch attachment discards its contents.
    AttachmentDescriptor scratch = Attachment(kColorFormat);
    scratch.storeAction = kRenderStoreDontCare;
    const std::vector<AttachmentDescriptor> drawsInto = { Attachment(kColorFormat, kRenderTargetCamera),
                                                          Attachment(kDepthFormat, kRenderTargetDepth) };
    const std::vector<AttachmentDescriptor> reads = { Attachment(kColorFormat, kRenderTargetCamera), scratch };
    const struct
    {
        const char* name;
        bool held;
        bool tileMemory;
        // A reference, so the vectors above must outlive the table.
        const std::vector<AttachmentDescriptor>& attachments;
        std::vector<SubPass> subPasses;
        int32_t depthIndex;
    } cases[] = {
        { "drawn into, held half-way", true, true, drawsInto, { { { 0 }, {} } }, 1 },
        { "drawn into, late", false, true, drawsInto, { { { 0 }, {} } }, 1 },
        { "read in tile memory, late", false, true, reads, { { { 1 }, { 0 } } }, -1 },
        { "read through a substitute, late", false, false, reads, { { { 1 }, { 0 } } }, -1 },
    };
    GetGraphicsCaps().maxMRTs = 8;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Log.Clear();
        s_Blits = 0;
        GetGraphicsCaps().hasNativeRenderPass = c.tileMemory;
        FrameStartDevice device;
        // Declared after the device and outside the client's scope, so the client goes first, then
        // the records, then the device.
        const BackBufferRecords backBuffer(device);
        {
            // The true asks for a render thread. From here on the device's BeginFrame happens
            // there and not in this thread.
            std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
            const CurrentGfxDeviceScope current(*client);
            // Called for its effect, not for its result: the main thread gets its view of the back
            // buffer before anything starts to rewrite the records.
            client->GetBackBufferColorSurface();

            // Held, the next frame is larger: the pass is checked before it began.
            device.nextWidth = c.held ? 2 * kWidth : kWidth;
            // Held, the next frame is 128 x 64 while the pass below stays 64 x 32. Late, the size
            // does not change, and what matters is only that the main thread keeps off the record
            // while it is written.
            device.nextHeight = c.held ? 2 * kHeight : kHeight;
            device.holdHalfWay = c.held;
            device.late = !c.held;
            client->BeginFrame();
            // Sends the frame start to the render thread now. Left in the stream it might not be
            // reached, and the wait for halfWay below would not end.
            client->SubmitStream(true);
            if (c.held)
                device.halfWay.Acquire();
            Run(c.attachments, c.subPasses, c.depthIndex);
            if (c.held)
                device.resume.Release();
            // Has to come after resume is released, because it waits for the render thread, which
            // sits inside BeginFrame until then.
            client->FinishCommands();
            // The pass temporaries go while the device that made them lives.
            GetRenderBufferManager()->Cleanup();
            client->EndFrame();
            client->FinishCommands();
        }
        EXPECT_EQ(CountMessages("RenderPass:"), 0);
        // Only the number of notes is checked. The draw hook reads subpass and target from the
        // fixture's own device, which is not the one used here, so the text of the note would mean
        // nothing.
        EXPECT_EQ(TakeNotes().size(), 1u) << "the subpass's draw ran";
        EXPECT_EQ(s_Blits, c.tileMemory ? 0 : 1) << "a substitute is copied back";
    }
}

// An unthreaded client begins the frame on the device at once: a pass on the
// camera target is checked against the back buffer that frame described (larger
// here), whether the client draws at once or records a display list.
TEST_F(NativeRenderPassTest, APassOnTheBackBufferIsCheckedAgainstTheFrameAnUnthreadedClientBegan)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    for (const bool recordsAList : { false, true })
    {
        SCOPED_TRACE(recordsAList ? "recording a display list" : "drawing at once");
        m_Log.Clear();
        FrameStartDevice device;
        const BackBufferRecords backBuffer(device);
        {
            // The false leaves out the render thread, so BeginFrame has rewritten the records by
            // the time it returns.
            std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, false);
            const CurrentGfxDeviceScope current(*client);
            client->GetBackBufferColorSurface();
            // The pass below is 128 x 64 as well. A client still going by the 64 x 32 it was told
            // of first would refuse it, which is the opposite of what the threaded test expects.
            device.nextWidth = 2 * kWidth;
            device.nextHeight = 2 * kHeight;
            client->BeginFrame();
            // While a list is being recorded, the pass is kept in it and reaches the device only
            // when the list is called.
            if (recordsAList)
                client->BeginDisplayListRecording();
            Run({ Attachment(kColorFormat, kRenderTargetCamera), Attachment(kDepthFormat, kRenderTargetDepth) }, { { { 0 }, {} } }, 1,
                2 * kWidth, 2 * kHeight);
            ThreadedDisplayList* list = nullptr;
            if (recordsAList && client->EndDisplayListRecording(&list, nullptr))
            {
                // Played back on the current client and then released, since ending the recording
                // handed the list to this test.
                list->Call(nullptr);
                list->Release();
            }
            GetRenderBufferManager()->Cleanup();
            client->EndFrame();
        }
        EXPECT_EQ(CountMessages("RenderPass:"), 0);
        const std::vector<std::string> calls = device.Calls();
        // Searching backwards from position 0 makes rfind a test for a prefix. One match is
        // expected in both rounds: none would mean the pass was refused, two that it was both run
        // and recorded.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("BeginRenderPass", 0) == 0; }), 1)
            << "the device began the pass";
    }
}

// While the render thread copies the next frame's description over a back
// buffer record, the main thread builds a pass's camera attachments from what
// the client keeps of them, reading none of the records (ThreadSanitizer): the
// colour attachment, and the depth one whose record it reads as its depth
// texture. Each pass is refused before the device is asked to begin it.
TEST_F(NativeRenderPassTest, BackBufferAttachmentsAreBuiltWithoutReadingTheRecordsTheRenderThreadCopiesIn)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    struct Case
    {
        const char* name;
        bool depthRecord;
        // The second attachment is what gets the pass refused. The first one, the camera's colour,
        // is valid and so is built from the back buffer each time.
        AttachmentDescriptor second;
        int32_t depthIndex;
        const char* refusal;
    };
    // In the second case a depth format is given to the camera's colour target and index 1 makes
    // it the depth attachment. It is refused for being a colour surface.
    const Case cases[] = {
        { "colour record", false, Attachment(kGraphicsFormatNone), -1, "RenderPass: GraphicsFormat.None is not supported for attachment 1." },
        { "depth record", true, Attachment(kDepthFormat, kRenderTargetCamera), 1, "BeginRenderPass: Cannot use color surface as depth attachment" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameStartDevice device;
        const BackBufferRecords backBuffer(device);
        // A copy in separate memory, taken before the client starts. The render thread reads from
        // it and writes the record, so the record is the only thing the two threads could meet on.
        // It is declared outside the client's scope because it has to last until the frame has
        // begun.
        const RenderSurfaceBase display = c.depthRecord ? *backBuffer.depth : *backBuffer.color;
        (c.depthRecord ? device.displayDepth : device.displayColor) = &display;
        device.late = true;
        {
            std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
            const CurrentGfxDeviceScope current(*client);
            client->GetBackBufferColorSurface();
            client->BeginFrame();
            client->SubmitStream(true);
            // Nothing waits between submitting the frame and this call. That overlap is the point
            // of the test, so a FinishCommands placed here would leave it checking nothing.
            Run({ Attachment(kColorFormat, kRenderTargetCamera), c.second }, { { { 0 }, {} } }, c.depthIndex);
            client->EndFrame();
            client->FinishCommands();
        }
        EXPECT_EQ(CountMessages(c.refusal), 1);
    }
}

namespace
{
// Notes which surface the device's pass resolves its first attachment into.
class PassResolveDevice : public FrameStartDevice
{
public:
    // Stays -1 until a pass begins, so a pass that never reached the device cannot be taken for
    // one that did.
    int32_t passResolve = -1;
    void BeginRenderPass(const RenderPassSetup& pass) override
    {
        // Read as the pass begins, before the base class handles it. With a threaded client this
        // is the render thread, so the test reads the value only after FinishCommands.
        passResolve = Id(pass.attachments[0].surface->resolveSurface);
        FrameStartDevice::BeginRenderPass(pass);
    }
};
} // namespace

// A pass resolving the back buffer into a texture, on every kind of device: the
// device resolves into the texture's real surface, even when a threaded client's
// render thread reaches the pass only after the main thread finished it (held at
// the frame's start), and the back buffer resolves into nothing once it ends.
// Late, the render thread copies the display's description over the records
// while the main thread records the pass, which reads none of them (ThreadSanitizer).
TEST_F(NativeRenderPassTest, TheBackBufferResolvesIntoATextureOnEveryDevice)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    enum Device { kDirect, kUnthreadedClient, kThreadedClient };
    const struct
    {
        const char* name;
        Device kind;
        bool held;
        bool late;
        // Then a second pass, which must resolve into the texture too.
        bool takenInDraw = false;
    } cases[] = {
        { "direct", kDirect, false, false },
        { "unthreaded client", kUnthreadedClient, false, false },
        { "threaded client, held half-way", kThreadedClient, true, false },
        { "threaded client, late", kThreadedClient, false, true },
        { "threaded client, the device taken during the draw", kThreadedClient, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Log.Clear();
        PassResolveDevice device;
        const BackBufferRecords backBuffer(device);
        // Equal to what the record already holds, so copying it over changes no value and can only
        // show up as two threads meeting on the same memory.
        const RenderSurfaceBase display = *backBuffer.color;
        device.nextWidth = kWidth;
        device.nextHeight = kHeight;
        device.holdHalfWay = c.held;
        device.late = c.late;
        device.displayColor = c.late ? &display : nullptr;
        {
            std::unique_ptr<GfxDeviceClient> client = c.kind == kDirect ? nullptr : StartRecordingClient(device, c.kind == kThreadedClient);
            // Lets the three kinds share one path: the client where there is one, otherwise the
            // device itself. Calls that only a client has are guarded separately.
            GfxDevice& used = client ? static_cast<GfxDevice&>(*client) : device;
            const CurrentGfxDeviceScope current(used);
            used.GetBackBufferColorSurface();
            // Created after the scope has made this device current, so that its surfaces come from
            // the device under test and not from the fixture's.
            RenderTexture& target = Texture();
            AttachmentDescriptor resolved = Attachment(kColorFormat, kRenderTargetCamera);
            resolved.storeAction = kRenderStoreResolve;
            resolved.resolveTarget.type = kRenderTargetRenderTexture;
            resolved.resolveTarget.instanceID = target.GetInstanceID();
            used.BeginFrame();
            if (c.kind == kThreadedClient)
                client->SubmitStream(true);
            if (c.held)
                device.halfWay.Acquire();
            s_TakeDeviceInDraw = c.takenInDraw;
            // Held, the pass is recorded and finished on this side before the render thread gets
            // past the frame's start. By the time the device begins the pass, the main thread has
            // already put the resolve surface back, so the device must have been told of it in
            // another way.
            Run({ resolved }, { { { 0 }, {} } });
            s_TakeDeviceInDraw = false;
            if (c.held)
                device.resume.Release();
            if (client)
                client->FinishCommands();
            EXPECT_EQ(CountMessages("RenderPass:"), 0);
            // A client's surface stands for one the device made. The device noted the ID of its
            // own surface, so the texture's has to be translated before the two can be compared.
            const int32_t real = device.Id(RealRenderSurface(target.GetColorSurface()));
            // Keeps the comparison below from passing on a surface the device does not know.
            ASSERT_GT(real, 0);
            EXPECT_EQ(device.passResolve, real);
            if (c.takenInDraw)
            {
                // Reset, so that the value left by the first pass cannot satisfy the check on the
                // second.
                device.passResolve = -1;
                Run({ resolved }, { { { 0 }, {} } });
                client->FinishCommands();
                EXPECT_EQ(device.passResolve, real) << "the second pass";
            }
            EXPECT_EQ(backBuffer.color->resolveSurface, nullptr);
            // The surfaces and the pooled temporaries came from this device, so both are given up
            // before its last frame ends and the client goes away.
            target.Release();
            GetRenderBufferManager()->Cleanup();
            used.EndFrame();
            if (client)
                client->FinishCommands();
        }
    }
}
