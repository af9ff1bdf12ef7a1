/*
 * Checks how the Metal device runs render passes with several subpasses, from the pure remap
 * arithmetic up to draws that depend on it. The fixture builds one pass whose setup points at its
 * own arrays; a test hands that setup to StartRenderPass, steps with StartNextSubPass and closes
 * with FinishRenderPass. In between, the tests look at the bound targets, the output remap and the
 * encoder, and several read the pixels back afterwards. The hasNativeRenderPass capability is
 * global and chooses between native and emulated passes, so the fixture's tests set it before they
 * start a pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/device/tests/ImmutableTestBuffer.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalNativeRenderPass.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/TexturedMeshPrograms.h"
#include "objects/managers/DelayedDelete.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kDepth32 = 93;

TEST(MetalNativeRenderPass, RemapWordsSkipTheDepthAttachment)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> attachments;
        // Index of the depth attachment in the pass, or -1 when it has none; attachment indices
        // above it move down by one slot.
        int32_t depth;
        bool input;
        // One hex digit per shader slot, slot 0 lowest. Slots the subpass does not use keep their
        // own number, so 0x76543210 means nothing is moved.
        uint32_t word;
    };
    // Worked through for the first row: with depth at 1, attachment 0 stays slot 0 and attachment
    // 2 becomes slot 1. Output 0 goes to attachment 2, digit 1, and output 1 to attachment 0,
    // digit 0, which gives the ending 01.
    const Case cases[] = {
        // Attachments 0 colour, 1 depth, 2 colour; the subpass writes 2 then 0.
        {"colours 2, 0 around depth 1", {2, 0}, 1, false, 0x76543201},
        {"no colours", {}, 1, false, 0x76543210},
        {"no depth attachment", {3, 1}, -1, false, 0x76543213},
        // The depth attachment is read as slot 7, then lowered past the depth index.
        {"depth read as input", {1}, 1, true, 0x76543216},
        {"colour inputs around depth", {0, 2}, 1, true, 0x76543210},
        {"inputs without depth", {4}, -1, true, 0x76543214},
    };
    for (const Case& c : cases)
    {
        const int32_t count = int32_t(c.attachments.size());
        const uint32_t word = c.input ? ComputeInputRemap(c.attachments.data(), count, c.depth)
                                      : ComputeColorRemap(c.attachments.data(), count, c.depth);
        EXPECT_EQ(word, c.word) << c.name << std::hex << " got 0x" << word;
    }
    // The input word fills the low 32 bits and the colour word the high 32, so swapping the
    // arguments would give a different key.
    EXPECT_EQ(MakeOutputRemap(0x76543216, 0x76543201), 0x7654320176543216ull);
}

class MetalNativePassTest : public MetalDeviceTest
{
protected:
    // Attachments 0 colour (cleared red), 1 depth (cleared), 2 colour (cleared
    // green); subpass 0 writes 2 and 0, subpass 1 writes 0 reading 2 and the
    // depth, which it keeps read-only.
    RenderPassSetup Pass(int32_t load)
    {
        const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
        RenderSurfaceBase* surfaces[3] = {Color(8, 8), Depth(8, 8), Color(8, 8)};
        for (int32_t i = 0; i < 3; ++i)
        {
            // A new set of surfaces is made on each call, so a second pass does not see the
            // contents of the first.
            attachments[i].surface = surfaces[i];
            attachments[i].loadAction = load;
            attachments[i].storeAction = kRenderStoreStore;
        }
        std::copy(red, red + 4, attachments[0].clearValue);
        attachments[1].clearValue[0] = 1.0f;
        std::copy(green, green + 4, attachments[2].clearValue);
        // Listing 2 before 0 makes output order differ from binding order, so this subpass needs a
        // real colour remap. These calls append: a test that calls Pass again has to reset
        // subPasses first, or the lists would grow to 2, 0, 2, 0.
        subPasses[0].colors.push_back(2);
        subPasses[0].colors.push_back(0);
        subPasses[1].colors.push_back(0);
        subPasses[1].inputs.push_back(2);
        // Attachment 1 is the depth, which takes input slot 7 lowered to 6. Together with
        // attachment 2 in slot 1, the input word ends in 61.
        subPasses[1].inputs.push_back(1);
        // Subpass 0 leaves depth writable, and this change to read-only is what makes the second
        // subpass split the pass.
        subPasses[1].readOnlyDepth = true;
        RenderPassSetup pass;
        // The setup holds pointers into the fixture, not copies. Edits to attachments made after
        // this call but before StartRenderPass still reach the pass.
        pass.attachments = attachments;
        pass.attachmentCount = 3;
        pass.subPasses = subPasses;
        pass.subPassCount = 2;
        pass.depthAttachment = 1;
        return pass;
    }
    RenderPassAttachment attachments[3];
    RenderSubPass subPasses[2];
};

TEST_F(MetalNativePassTest, SubpassesChangeOnlyTheRemapAndReadOnlyDepthSplitsThePass)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    ASSERT_TRUE(device->StartRenderPass(Pass(kRenderLoadClear)));
    // Held by reference, so the same name shows the new flags and targets after the next subpass
    // starts.
    const RenderTargetSetup& bound = device->GetContext().GetPassState().targets;
    EXPECT_EQ(bound.colorCount, 2);
    // Colours are bound in attachment order with the depth left out, not in the order the subpass
    // writes them: attachment 2 sits in slot 1, and the remap covers the difference.
    EXPECT_EQ(bound.color[0], attachments[0].surface);
    EXPECT_EQ(bound.color[1], attachments[2].surface);
    EXPECT_EQ(bound.depth, attachments[1].surface);
    EXPECT_NE(device->GetContext().GetRenderEncoder(), nullptr) << "clears run without draws";
    EXPECT_EQ(device->GetOutputRemap(), MakeOutputRemap(0x76543210, 0x76543201));

    ASSERT_TRUE(device->StartNextSubPass());
    // Subpass 1 writes attachment 0 as output 0, so its colour word is the unmoved one; its inputs
    // 2 and 1 give digits 1 and 6.
    EXPECT_EQ(device->GetOutputRemap(), MakeOutputRemap(0x76543261, 0x76543210));
    EXPECT_NE(bound.flags & kRenderTargetFlagReadOnlyDepth, 0u);
    EXPECT_EQ(bound.color[1], attachments[2].surface) << "the split keeps every attachment";
    device->FinishRenderPass();
    EXPECT_EQ(device->GetOutputRemap(), kNoOutputRemap);
    // Nothing is drawn, so the 8 by 8 targets must hold their clear colours in all 64 pixels,
    // across the split.
    EXPECT_EQ(Read(TextureOf(attachments[0].surface)), std::vector<uint32_t>(64, rgba(255, 0, 0, 255)));
    EXPECT_EQ(Read(TextureOf(attachments[2].surface)), std::vector<uint32_t>(64, rgba(0, 255, 0, 255)));
}

// The frame statistics count each time the targets really change: binding
// the bound targets again, or a read-only split inside one pass, is none.
TEST_F(MetalNativePassTest, RenderTargetChangesAreCountedOncePerChange)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    // Noted before CreateFrameStats, so that the test destroys the statistics at its end only if
    // none existed before it.
    const bool ownsStats = GetFrameStats() == nullptr;
    CreateFrameStats();
    GetFrameStats()->Reset();
    const auto changes = [] { return GetFrameStats()->Get(FrameStats::kRenderTextureChanges); };
    RenderSurfaceBase* first = Color(8, 8);
    RenderSurfaceBase* second = Color(8, 8);
    // A bind takes the surface's requests: with none asked the same bind is the same set-up.
    first->loadAction = first->storeAction = second->loadAction = second->storeAction = 0;
    const struct
    {
        const char* step;
        // An ASSERT inside one of these lambdas returns from the lambda alone; the loop goes on
        // and still compares the count for that step.
        std::function<void()> run;
        // A running total since the Reset, not the change made by one step: an unchanged number
        // means that the step counted nothing.
        uint64_t expected;
    } steps[] = {
        {"bind a target", [&] { SetRenderTargetsSimple(*device, 1, &first, nullptr, 0, -1, 0, 0); }, 1},
        {"bind it again", [&] { SetRenderTargetsSimple(*device, 1, &first, nullptr, 0, -1, 0, 0); }, 1},
        {"bind another", [&] { SetRenderTargetsSimple(*device, 1, &second, nullptr, 0, -1, 0, 0); }, 2},
        {"start a pass", [&] { ASSERT_TRUE(device->StartRenderPass(Pass(kRenderLoadClear))); }, 3},
        {"split it read-only", [&] { ASSERT_TRUE(device->StartNextSubPass()); }, 3},
    };
    for (const auto& step : steps)
    {
        step.run();
        EXPECT_EQ(changes(), step.expected) << step.step;
    }
    device->FinishRenderPass();
    device->FinishCommands();
    if (ownsStats)
        DestroyFrameStats();
}

// Attachments the pass does not keep at its end are still read after a
// read-only split: the part before the split stores them for the part after.
TEST_F(MetalNativePassTest, AReadOnlySplitKeepsWhatTheRestOfThePassReads)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    const RenderPassSetup pass = Pass(kRenderLoadClear);
    // Changed after Pass returned, which works because the setup points at this array. Depth and
    // the second colour are now dropped at the end of the pass, yet subpass 1 reads both.
    attachments[1].storeAction = kRenderStoreDontCare;
    attachments[2].storeAction = kRenderStoreDontCare;
    ASSERT_TRUE(device->StartRenderPass(pass));
    ASSERT_TRUE(device->StartNextSubPass());
    const RenderTargetSetup& bound = device->GetContext().GetPassState().targets;
    // Without the split there would be no earlier part to store anything, and the checks below
    // would prove nothing.
    ASSERT_NE(bound.flags & kRenderTargetFlagReadOnlyDepth, 0u);
    // Includes the two attachments marked DontCare: the part before the split has to store them,
    // whatever the pass asks for at its end.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(AsMetalSurface(attachments[i].surface)->main.contentState, kMetalContentStored) << "attachment " << i;
    EXPECT_EQ(bound.depthStoreAction, kRenderStoreDontCare) << "the last part stores as the pass asks";
    // Colour slot 1 is attachment 2, since the depth takes no colour slot.
    EXPECT_EQ(bound.colorStoreAction[1], kRenderStoreDontCare);
    device->FinishRenderPass();
    device->FinishCommands();
}

// A render texture destroyed while its native pass is open, as a script a
// draw runs may do: the split, the end of the pass and the active-target
// queries must not read it, and the other attachments stay bound.
TEST_F(MetalNativePassTest, AnAttachmentDestroyedInsideThePassIsForgotten)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    const struct Case
    {
        const char* name;
        int32_t attachment;
    } cases[] = {{"first colour", 0}, {"depth", 1}, {"second colour", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Pass appends to these lists, so each round starts from empty subpasses.
        subPasses[0] = subPasses[1] = RenderSubPass();
        const RenderPassSetup pass = Pass(kRenderLoadClear);
        // Made directly on the device, so that the test can destroy it in the middle of the pass.
        // It replaces the fixture's surface of the same kind and size.
        RenderSurfaceBase* doomed = c.attachment == 1 ? device->CreateRenderDepthSurface(0, 8, 8, 1, 1, kTexDim2D, kDepth32, 0)
                                                      : device->CreateRenderColorSurface(0, 8, 8, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
        attachments[c.attachment].surface = doomed;
        ASSERT_TRUE(device->StartRenderPass(pass));
        device->DestroyRenderSurface(doomed);
        // Makes the expected value null for the destroyed attachment while the others keep their
        // surfaces. With the second colour destroyed, slot 0 must still answer attachment 0, slot
        // 1 null and depth attachment 1.
        attachments[c.attachment].surface = nullptr;

        EXPECT_EQ(device->GetActiveRenderColorSurface(0), attachments[0].surface);
        EXPECT_EQ(device->GetActiveRenderColorSurface(1), attachments[2].surface);
        EXPECT_EQ(device->GetActiveRenderDepthSurface(), attachments[1].surface);
        // The split binds the targets again, which is where a remembered pointer to the destroyed
        // surface would be used; the queries are repeated after it for that reason.
        ASSERT_TRUE(device->StartNextSubPass());
        const RenderTargetSetup& bound = device->GetContext().GetPassState().targets;
        EXPECT_NE(bound.flags & kRenderTargetFlagReadOnlyDepth, 0u) << "the split still runs";
        EXPECT_EQ(device->GetActiveRenderColorSurface(0), attachments[0].surface);
        EXPECT_EQ(device->GetActiveRenderColorSurface(1), attachments[2].surface);
        EXPECT_EQ(device->GetActiveRenderDepthSurface(), attachments[1].surface);
        device->FinishRenderPass();
        device->FinishCommands();
    }
}

// A pass may hold more colour attachments than one encoder binds, as long
// as no subpass writes more than it can: the attachments past the eighth are
// still the subpasses' to clear and write.
TEST_F(MetalNativePassTest, AttachmentsPastTheEighthAreStillWritten)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    constexpr int32_t kCount = 10;
    RenderPassAttachment many[kCount];
    for (int32_t i = 0; i < kCount; ++i)
    {
        many[i].surface = Color(4, 4);
        many[i].loadAction = kRenderLoadClear;
        many[i].storeAction = kRenderStoreStore;
        // Gives each attachment its own red byte after 8-bit rounding: attachment 9 clears to
        // 9/255 and reads back as 9. A clear that lands in the wrong attachment is therefore
        // visible.
        many[i].clearValue[0] = float(i) / 255.0f;
        many[i].clearValue[3] = 1.0f;
    }
    RenderSubPass writes[2];
    writes[0].colors.push_back(9);
    writes[0].colors.push_back(0);
    // Attachment 8 is first used here, so its clear has to happen even though subpass 0 does not
    // name it.
    writes[1].colors.push_back(8);
    writes[1].inputs.push_back(9);
    RenderPassSetup pass;
    pass.attachments = many;
    pass.attachmentCount = kCount;
    pass.subPasses = writes;
    pass.subPassCount = 2;
    ASSERT_TRUE(device->StartRenderPass(pass));
    ASSERT_TRUE(device->StartNextSubPass());
    device->FinishRenderPass();
    device->FinishCommands();
    // These are the attachments the subpasses write; 1 to 7 belong to no subpass and are not
    // checked. Each image has 4 by 4, or 16, pixels.
    for (int32_t i : {0, 8, 9})
        EXPECT_EQ(Read(TextureOf(many[i].surface)), std::vector<uint32_t>(16, rgba(uint8_t(i), 0, 0, 255))) << "attachment " << i;
}

// Loading leaves no work to do until a draw comes, so starting the pass must not open an encoder.
// The emulated pass is told apart by its flag and by having no output remap.
TEST_F(MetalNativePassTest, PassesWithoutClearsOrNativeSupportOpenNoEncoder)
{
    for (bool native : {true, false})
    {
        GetGraphicsCaps().hasNativeRenderPass = native;
        ASSERT_TRUE(device->StartRenderPass(Pass(kRenderLoadLoad)));
        EXPECT_EQ(device->GetContext().GetRenderEncoder(), nullptr);
        EXPECT_EQ(device->GetOutputRemap(), native ? MakeOutputRemap(0x76543210, 0x76543201) : kNoOutputRemap);
        EXPECT_EQ((device->GetContext().GetPassState().targets.flags & kRenderTargetFlagEmulatedPass) != 0, !native);
        device->FinishRenderPass();
        // Empties the lists for the next round, as Pass would otherwise append the same
        // attachments again.
        subPasses[0] = subPasses[1] = RenderSubPass();
    }
}
}  // namespace

namespace
{
// Inside a native subpass the draw's pipeline uses the fragment function
// compiled for the subpass's remap word; outside, the default one.
TEST_F(MetalNativePassTest, DrawsInSubpassesUseTheFragmentFunctionOfTheirRemap)
{
    const MetalProgramDeviceInfo info{metal.get()};
    GfxProgramStages stages = CreateTexturedMeshPrograms(info);
    // Kept as the Metal type because the test looks into its table of compiled functions, which is
    // keyed by remap.
    auto* fragment = static_cast<GpuProgramMetal*>(stages.programs[2]);
    ASSERT_TRUE(stages.programs[1]->IsSupported());
    ASSERT_TRUE(fragment->IsSupported());
    device->SetShadersThreadable(stages);
    // Five floats a vertex, three for the position and two more, which makes the 20-byte stride.
    // The corners (-1, -1), (3, -1) and (-1, 3) make one triangle that covers the whole target.
    const float vertices[] = {-1, -1, 0.5f, 0, 0, 3, -1, 0.5f, 2, 0, -1, 3, 0.5f, 0, 2};
    GfxBuffer* vertexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetVertex, 20, vertices, sizeof(vertices));
    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 0, 3};
    // Two floats starting at byte 12, right after the three 4-byte floats of channel 0.
    layout.channels[3] = {0, 12, 0, 2};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    const VertexStreamSource streams[1] = {{vertexBuffer}};
    const DrawBuffersRange triangle{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};

    GetGraphicsCaps().hasNativeRenderPass = true;
    ASSERT_TRUE(device->StartRenderPass(Pass(kRenderLoadClear)));
    const uint64_t remap = device->GetOutputRemap();
    // If the pass had no remap, the lookup by remap below would find the default function and show
    // nothing about subpasses.
    ASSERT_NE(remap, kNoOutputRemap);
    const auto drawsBefore = device->GetDrawState().stats.drawCalls;
    device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, nullptr, 1, &triangle, 1, declaration);
    EXPECT_EQ(device->GetDrawState().stats.drawCalls, drawsBefore + 1) << "the remapped pipeline exists";
    EXPECT_EQ(fragment->functions.count(remap), 1u);
    device->FinishRenderPass();

    RenderSurfaceBase* color = Color(8, 8);
    // Binds plain targets with no pass open, so the second draw has to go back to the default
    // function.
    SetRenderTargetsSimple(*device, 1, &color, Depth(8, 8), 0, -1, 0, 0);
    device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, nullptr, 1, &triangle, 1, declaration);
    device->FinishCommands();
    EXPECT_EQ(device->GetDrawState().stats.drawCalls, drawsBefore + 2);
    // The two entries are the default function and the one for the first subpass's remap.
    EXPECT_EQ(fragment->functions.size(), 2u) << "no remap outside the pass compiles nothing new";

    // Released only after FinishCommands, since both draws use the buffer and the programs;
    // ProcessDelayedDeletes then runs the deletions that were put off.
    device->ReleaseBuffer(vertexBuffer);
    device->DestroyGpuProgram(stages.programs[1]);
    device->DestroyGpuProgram(stages.programs[2]);
    ProcessDelayedDeletes();
}
}  // namespace
