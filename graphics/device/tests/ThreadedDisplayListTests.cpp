// Display lists of the device client: a list replays its recorded commands on
// each call with the values of the property sheet given to that call, in the
// forwarding mode and through the render thread alike; a list that carried
// one-time data runs once; patch values fall back to zeros or identity.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/math/DrawTransformType.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "core/threads/tests/TestWatchdog.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/CommandLogDevice.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"

namespace
{
Matrix4x4f Translation(float x)
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    matrix.Get(0, 3) = x;
    return matrix;
}

FastPropertyName Name(const char* text) { return FastPropertyName(text); }

FastPropertyName BuiltinName(uint32_t tag, int32_t index)
{
    FastPropertyName name;
    name.index = static_cast<int32_t>(tag | static_cast<uint32_t>(index));
    return name;
}

struct DisplayListFixture : ::testing::TestWithParam<bool>
{
    static void SetUpTestSuite() { InitPropertyNameTable(); }

    std::vector<std::string> Replayed() { return harness.Replayed(); }

    // The value just recorded (the stream's last `size` bytes) is patched from `name`.
    void PatchLastValue(int32_t kind, FastPropertyName name, uint32_t size, int32_t elements = 1)
    {
        GfxRecordingContext& context = client->GetCurrentRecordingContext();
        ValueStreamPatch patch;
        patch.position = context.stream->GetCurrentSize() - size;
        patch.name = name.index;
        patch.declaredCount = elements;
        GetPatchesOfKind(context.patches, kind).push_back(patch);
        GetPatchTotalOfKind(context.patches, kind) += elements;
    }

    RecordingClient harness{GetParam()};
    std::unique_ptr<GfxDeviceClient>& client = harness.client;
};

TEST_P(DisplayListFixture, EachCallReplaysTheCommandsWithItsSheetsValues)
{
    const FastPropertyName world = Name("_DisplayListWorld");
    ShaderPropertySheet first(MemLabelId::Default), second(MemLabelId::Default);
    first.SetMatrix(world, Translation(3), 0);
    second.SetMatrix(world, Translation(5), 0);

    ASSERT_TRUE(client->BeginDisplayListRecording());
    client->Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
    client->SetWorldMatrix(Translation(99));
    PatchLastValue(kGfxPatchMatrix, world, sizeof(Matrix4x4f));
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, &first));
    ASSERT_NE(list, nullptr);
    list->Call(&second);
    list->Call(nullptr);
    // Dropped at once: the recorded calls keep it alive until the render thread ran them.
    list->Release();

    EXPECT_EQ(Replayed(), (std::vector<std::string>{"Clear(1,0,0,0,0,1,0)", "SetWorldMatrix(3,1)", "Clear(1,0,0,0,0,1,0)", "SetWorldMatrix(5,1)",
                                                    "Clear(1,0,0,0,0,1,0)", "SetWorldMatrix(0,1)"}));
}

// Node draws set their world and winding together; a list replays both at each call.
TEST_P(DisplayListFixture, ANodesWorldAndWindingAreRecordedIntoTheList)
{
    ASSERT_TRUE(client->BeginDisplayListRecording());
    client->SetWorldMatrixAndType(Translation(4), kDrawTransformMirrored, nullptr);
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
    list->Call(nullptr);
    list->Release();

    EXPECT_EQ(Replayed(), (std::vector<std::string>{"SetWorldMatrix(4,1)", "SetFrontFaceFlip(1)", "SetWorldMatrix(4,1)", "SetFrontFaceFlip(1)"}));
}

TEST_P(DisplayListFixture, TexturePatchChangesTheTextureAndKeepsTheRecordedSlot)
{
    const FastPropertyName mainTexture = Name("_DisplayListTexture");
    ShaderPropertySheet sheet(MemLabelId::Default);
    TexEnv texture{};
    texture.texture = 42;
    sheet.SetArray(mainTexture, kShaderPropertyTexture, &texture, 1, 0);

    ASSERT_TRUE(client->BeginDisplayListRecording());
    GfxTextureBinding binding;
    binding.texture = 7;
    binding.samplerIndex = 3;
    client->SetTextures(0, 1, &binding);
    PatchLastValue(kGfxPatchTexture, mainTexture, sizeof(GfxTextureBinding));
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, &sheet));
    list->Call(nullptr);
    list->Release();

    EXPECT_EQ(Replayed(), (std::vector<std::string>{"SetTextures(0,1,42,3)", "SetTextures(0,1,0,3)"}));
}

// Data the render thread consumes (an upload, a staging block it frees) must not be replayed.
TEST_P(DisplayListFixture, ListWithOneTimeDataRunsOnceAndIsNotKept)
{
    GfxBufferDesc desc;
    desc.size = 4;
    GfxBuffer* buffer = client->CreateBuffer(desc);
    const uint8_t bytes[4] = {1, 2, 3, 4};

    for (int variant = 0; variant < 4; ++variant)
    {
        SCOPED_TRACE(variant);
        ASSERT_TRUE(client->BeginDisplayListRecording());
        if (variant == 0)
            client->UpdateBuffer(buffer, bytes, 0);
        else if (variant == 1)
        {
            std::memcpy(client->BeginBufferWriteRange(buffer, 0, 4), bytes, 4);
            client->EndBufferWrite(buffer, 4);
        }
        else if (variant == 3)
        {
            DrawBuffersBatch batch;
            batch.drawCount = 1;
            batch.commands = new (VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(DrawBuffersBatchCommand), 16)) DrawBuffersBatchCommand();
            client->DrawBuffersBatched(batch);
        }
        else
        {
            void* block = nullptr;
            const uint32_t size = 4;
            client->AllocateConstantBufferScratch(&block, &size, 1);
            std::memcpy(block, bytes, size);
            ConstantBufferHandle* const key = reinterpret_cast<ConstantBufferHandle*>(0x40);
            client->SubmitConstantBufferScratch(JobFence(), &block, &key, &size, 1);
        }
        client->SetWorldMatrix(Translation(1));
        ThreadedDisplayList* list = reinterpret_cast<ThreadedDisplayList*>(1);
        EXPECT_FALSE(client->EndDisplayListRecording(&list, nullptr));
        EXPECT_EQ(list, nullptr);
        const std::vector<std::string> calls = Replayed();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], "SetWorldMatrix(1,1)");
    }
    client->ReleaseBuffer(buffer);
}

// The render thread never reads an open list: calls that wait for it are
// refused, or run at once through its own stream, instead of hanging.
TEST_P(DisplayListFixture, CallsThatWaitForTheRenderThreadDoNotHangWhileAListRecords)
{
    const LogCapture log;
    ASSERT_TRUE(client->BeginDisplayListRecording());
    client->SetWorldMatrix(Translation(1));
    client->FinishCommands();
    alignas(8) uint8_t output[64] = {};
    EXPECT_EQ(client->CreateGpuProgram(7, "program", *reinterpret_cast<GpuProgramOutput*>(output)), reinterpret_cast<GpuProgram*>(0x1007));
    client->AcquireThreadOwnership();
    client->ReleaseThreadOwnership();
    client->SetWorldMatrix(Translation(2));
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
    list->Call(nullptr);
    list->Release();

    EXPECT_TRUE(log.Contains("FinishCommands cannot be recorded into a display list"));
    EXPECT_EQ(log.Contains("it is not recorded into the display list"), GetParam());
    std::vector<std::string> expected{"CreateGpuProgram(7,program)"};
    if (GetParam())
        expected.insert(expected.end(), {"ReleaseThreadOwnership()", "AcquireThreadOwnership()", "ReleaseThreadOwnership()", "AcquireThreadOwnership()"});
    for (int call = 0; call < 2; ++call)
        expected.insert(expected.end(), {"SetWorldMatrix(1,1)", "SetWorldMatrix(2,1)"});
    EXPECT_EQ(Replayed(), expected);
}

// A fence recorded into an open list reaches the render thread only when the
// list ends: a wait for it then is refused, as a finish is, instead of never
// returning; once the list has run the same fence passes. Fences from before
// the list are still waited for.
TEST_P(DisplayListFixture, AWaitForAFenceStillInAnOpenListIsRefused)
{
    const TestWatchdog watchdog;
    const LogCapture log;
    const GfxCpuFence before = client->InsertCPUFence();
    ASSERT_TRUE(client->BeginDisplayListRecording());
    client->WaitOnCPUFence(before);
    const GfxCpuFence inside = client->InsertCPUFence();
    client->WaitOnCPUFence(inside);
    ThreadedDisplayList* list = nullptr;
    // Without a render thread there are no fences, and nothing binds the list to one run.
    if (client->EndDisplayListRecording(&list, nullptr))
        list->Release();
    EXPECT_EQ(list == nullptr, GetParam());
    client->WaitOnCPUFence(inside);

    EXPECT_TRUE(client->HasCPUFencePassed(before));
    EXPECT_TRUE(client->HasCPUFencePassed(inside));
    EXPECT_EQ(log.Contains("recorded into the open display list"), GetParam());
}

// A present inside a list reaches the render thread only when the list is
// called: a frame step recorded after it must not wait for it, and each call
// (a list called inside another's recording included) counts its presents.
TEST_P(DisplayListFixture, PresentsInAListAreCountedAtEachCall)
{
    const TestWatchdog watchdog;
    ASSERT_TRUE(client->BeginDisplayListRecording());
    client->PresentFrameForDisplay(2);
    client->BeginFrame();
    client->EndFrame();
    ThreadedDisplayList* list = nullptr;
    EXPECT_FALSE(client->EndDisplayListRecording(&list, nullptr));
    ASSERT_TRUE(client->BeginDisplayListRecording());
    client->PresentFrameForDisplay(2);
    ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
    list->Call(nullptr);
    ASSERT_TRUE(client->BeginDisplayListRecording());
    list->Call(nullptr);
    ThreadedDisplayList* outer = nullptr;
    EXPECT_FALSE(client->EndDisplayListRecording(&outer, nullptr));
    list->Release();
    client->BeginFrame();

    std::vector<std::string> expected{"PresentFrameForDisplay(2)", "BeginFrame()", "EndFrame()"};
    expected.insert(expected.end(), 3, "PresentFrameForDisplay(2)");
    expected.push_back("BeginFrame()");
    EXPECT_EQ(Replayed(), expected);
    // Presents made at once, without the render thread, are not counted.
    const uint32_t counted = GetParam() ? 4 : 0;
    EXPECT_EQ(client->GetPresentCount(), counted);
    EXPECT_EQ(client->GetWorker().GetPresentedFrame(), counted);
}

// The client keeps the frame state and paces frames at its own frame steps: a
// list holding a frame begin or end runs once, as it ends, and is not kept, so
// no later call opens or closes a frame the client does not know of.
TEST_P(DisplayListFixture, AListWithAFrameStepRunsOnceAndIsNotKept)
{
    for (const bool begins : {true, false})
    {
        SCOPED_TRACE(begins ? "frame begin in the list" : "frame end in the list");
        if (!begins)
            client->BeginFrame();
        ASSERT_TRUE(client->BeginDisplayListRecording());
        if (begins)
            client->BeginFrame();
        else
            client->EndFrame();
        client->SetWorldMatrix(Translation(1));
        ThreadedDisplayList* list = nullptr;
        EXPECT_FALSE(client->EndDisplayListRecording(&list, nullptr));
        EXPECT_EQ(list, nullptr);
        if (list != nullptr)
            list->Release();
        client->EndFrame();
        client->BeginFrame();
        client->EndFrame();
        const std::vector<std::string> expected =
            begins ? std::vector<std::string>{"BeginFrame()", "SetWorldMatrix(1,1)", "EndFrame()", "BeginFrame()", "EndFrame()"}
                   : std::vector<std::string>{"BeginFrame()", "EndFrame()", "SetWorldMatrix(1,1)", "BeginFrame()", "EndFrame()"};
        EXPECT_EQ(Replayed(), expected);
    }
}

TEST_P(DisplayListFixture, RecordingOutsideAListGoesOnAfterTheList)
{
    ASSERT_TRUE(client->BeginDisplayListRecording());
    {
        LogCapture log;
        EXPECT_FALSE(client->BeginDisplayListRecording());
        EXPECT_TRUE(log.Contains("already being recorded"));
    }
    client->SetWorldMatrix(Translation(2));
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
    list->Release();
    client->SetWorldMatrix(Translation(4));
    EXPECT_EQ(Replayed(), (std::vector<std::string>{"SetWorldMatrix(2,1)", "SetWorldMatrix(4,1)"}));
    EXPECT_EQ(client->IsThreadedRecording(), GetParam());
}

namespace
{
// A vertex program that carries the hull stage, as tessellated programs do.
struct HullCarryingProgram : GpuProgram
{
    bool HasStage(int32_t stage) const override { return stage == 4; }
};
}  // namespace

// Draws after a call ask which stages are bound (tessellation picks the index
// list): a list that binds programs leaves its own bound whatever was bound
// since it was recorded; one that binds none leaves the bound ones alone.
TEST(ThreadedDisplayListPrograms, ACallLeavesTheListsProgramsBound)
{
    GpuProgram plain;
    HullCarryingProgram hullCarrying;
    using Programs = std::vector<std::pair<int32_t, GpuProgram*>>;
    struct Case
    {
        const char* name;
        Programs inList;
        Programs boundAfter;
        bool expected[kGfxProgramStageCount];
    };
    const Case cases[] = {
        {"vertex and fragment", {{1, &plain}, {2, &plain}}, {{1, &plain}}, {false, true, true, false, false, false, false}},
        {"tessellated vertex", {{1, &hullCarrying}}, {{1, &plain}, {2, &plain}}, {false, true, false, false, true, false, false}},
        {"no programs", {}, {{1, &plain}}, {false, true, false, false, false, false, false}},
    };
    const auto bind = [](GfxDeviceClient& client, const Programs& programs) {
        GfxProgramStages stages;
        for (const auto& [stage, program] : programs)
            stages.programs[stage] = program;
        client.SetShadersMainThread(stages);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingClient harness(true);
        GfxDeviceClient& client = *harness.client;
        ASSERT_TRUE(client.BeginDisplayListRecording());
        client.Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
        if (!c.inList.empty())
            bind(client, c.inList);
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(client.EndDisplayListRecording(&list, nullptr));
        bind(client, c.boundAfter);
        list->Call(nullptr);
        for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
            EXPECT_EQ(client.IsShaderActive(stage), c.expected[stage]) << "stage " << stage;
        list->Release();
        harness.Replayed();
    }
}

// More patch values than the ring takes in one piece still reach every command.
TEST(ThreadedDisplayListRing, PatchValuesLargerThanTheInlineLimitAreStreamed)
{
    InitPropertyNameTable();
    RecordingClient harness(true, 64 * 1024);
    const FastPropertyName world = Name("_DisplayListRingWorld");
    ShaderPropertySheet sheet(MemLabelId::Default);
    sheet.SetMatrix(world, Translation(8), 0);
    const int draws = 600;
    ASSERT_TRUE(harness.client->BeginDisplayListRecording());
    for (int i = 0; i < draws; ++i)
    {
        harness.client->SetWorldMatrix(Translation(float(i)));
        GfxRecordingContext& context = harness.client->GetCurrentRecordingContext();
        ValueStreamPatch patch;
        patch.position = context.stream->GetCurrentSize() - sizeof(Matrix4x4f);
        patch.name = world.index;
        patch.declaredCount = 1;
        context.patches.matrices.push_back(patch);
        ++context.patches.matrixTotal;
    }
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(harness.client->EndDisplayListRecording(&list, nullptr));
    harness.Replayed();
    list->Call(&sheet);
    list->Release();
    EXPECT_EQ(harness.Replayed(), std::vector<std::string>(draws, "SetWorldMatrix(8,1)"));
}

INSTANTIATE_TEST_SUITE_P(Modes, DisplayListFixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Threaded" : "Forwarding"; });

// Patch evaluation alone: one list, one block per case.
struct PatchCase
{
    const char* what;
    int32_t kind;
    FastPropertyName name;
    int32_t elements;
    std::vector<float> expected;
};

TEST(ThreadedDisplayListPatches, ValuesComeFromTheSheetOrBuiltinsAndMissingOnesAreFilled)
{
    InitPropertyNameTable();
    ShaderPropertySheet sheet(MemLabelId::Default);
    const FastPropertyName twoMatrices = Name("_PatchTwoMatrices");
    const Matrix4x4f matrices[2] = {Translation(1), Translation(2)};
    sheet.SetArray(twoMatrices, kShaderPropertyMatrix, matrices, 2, 0);
    const float vector[4] = {1, 2, 3, 4};
    sheet.SetVector(Name("_PatchVector"), vector, 0);
    sheet.SetFloat(Name("_PatchFloat"), 0, 6.5f);
    sheet.SetInt(Name("_PatchInt"), 9, 0);
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    builtins.vectors[5] = Vector4f(7, 8, 9, 10);
    builtins.matrices[2] = Translation(11);

    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto translated = [&](float x) {
        std::vector<float> m = identity;
        m[12] = x;
        return m;
    };
    auto concat = [](std::vector<std::vector<float>> parts) {
        std::vector<float> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    int32_t nine = 9;
    float nineAsFloat;
    std::memcpy(&nineAsFloat, &nine, 4);
    const PatchCase cases[] = {
        {"matrix array longer than the property", kGfxPatchMatrix, twoMatrices, 4, concat({translated(1), translated(2), identity, identity})},
        {"missing matrix", kGfxPatchMatrix, Name("_PatchMissing"), 1, identity},
        {"vector", kGfxPatchVector, Name("_PatchVector"), 1, {1, 2, 3, 4}},
        {"missing vector", kGfxPatchVector, Name("_PatchMissing"), 1, {0, 0, 0, 0}},
        {"float array longer than the property", kGfxPatchFloat, Name("_PatchFloat"), 2, {6.5f, 0}},
        {"int", kGfxPatchInt, Name("_PatchInt"), 1, {nineAsFloat}},
        {"builtin vector", kGfxPatchVector, BuiltinName(FastPropertyName::kBuiltinVectorTag, 5), 1, {7, 8, 9, 10}},
        {"builtin matrix", kGfxPatchMatrix, BuiltinName(FastPropertyName::kBuiltinMatrixTag, 2), 1, translated(11)},
        {"builtin matrix past the table", kGfxPatchMatrix, BuiltinName(FastPropertyName::kBuiltinMatrixTag, kBuiltinMatrixParamCount - 1), 2,
         concat({identity, identity})},
    };
    RecordingGfxDevice device;
    GfxDeviceClient client(false, 0);
    client.SetRealDevice(&device);
    for (const PatchCase& test : cases)
    {
        SCOPED_TRACE(test.what);
        ValueStreamPatchList patches(MemLabelId::Default);
        ValueStreamPatch patch;
        patch.name = test.name.index;
        patch.declaredCount = test.elements;
        GetPatchesOfKind(patches, test.kind).push_back(patch);
        const std::vector<uint8_t> bytes(1024, 0xEE);
        ThreadedDisplayList list(client, bytes.data(), bytes.size(), patches);
        ASSERT_EQ(list.GetPatchBlockSize(test.kind), test.expected.size() * 4);
        std::vector<float> block(test.expected.size(), -1.0f);
        list.EvaluatePatches(test.kind, &sheet, builtins, reinterpret_cast<uint8_t*>(block.data()));
        EXPECT_EQ(0, std::memcmp(block.data(), test.expected.data(), block.size() * 4));
    }
}

// A list recorded from a value stream whose textures came from the global
// sheet and the device: each call binds what a build from the call's sheet
// binds, the default of the slot's dimension for a texture that is absent,
// unset or of another dimension.
TEST(ThreadedDisplayListPatches, TexturesBindWhatAFreshBuildBinds)
{
    InitPropertyNameTable();
    CreateBuiltinParamNames();
    const FastPropertyName main("_PatchTex"), lightmap("zeroza_Lightmap");
    GpuProgramParamBlock* block = nullptr;
    NewGpuProgramParamBlock(&block);
    AddTextureParam(*block, "_PatchTex", 0, 0, false, 2, nullptr);
    AddTextureParam(*block, "zeroza_Lightmap", 1, 1, false, 2, nullptr);
    ASSERT_TRUE(FinalizeParamBlock(*block));
    SetDefaultTextureForDimension(2, 92);
    const auto setMain = [&](ShaderPropertySheet& sheet, TextureID id, int32_t dimension) {
        TexEnv texture{};
        texture.texture = id;
        texture.dimension = dimension;
        sheet.SetArray(main, kShaderPropertyTexture, &texture, 1, 0);
    };
    const auto setLightmap = [&](BuiltinShaderParamValues& builtins, uint64_t id, uint64_t dimension) {
        builtins.textures[lightmap.BuiltinIndex()].texture = id;
        builtins.textures[lightmap.BuiltinIndex()].dimension = dimension;
    };

    ShaderPropertySheet recorded(MemLabelId::Default);
    setMain(recorded, 42, 2);
    BuiltinShaderParamValues recordedBuiltins;
    InitBuiltinShaderParamValues(recordedBuiltins);
    setLightmap(recordedBuiltins, 700, 2);
    ValueStreamPatchList patches(MemLabelId::Default);
    dynamic_array<uint8_t> stream(MemLabelId::Default);
    BuildValueStream(*block, nullptr, &recorded, &recordedBuiltins, stream, nullptr, 0, &patches);
    ASSERT_EQ(patches.textures.size(), 2u);

    RecordingGfxDevice device;
    GfxDeviceClient client(false, 0);
    client.SetRealDevice(&device);
    ThreadedDisplayList list(client, stream.data(), stream.size(), patches);
    const struct
    {
        const char* what;
        std::function<void(ShaderPropertySheet&, BuiltinShaderParamValues&)> change;
        TextureID main, lightmap;
    } cases[] = {
        {"both set again", [&](ShaderPropertySheet& sheet, BuiltinShaderParamValues& builtins) { setMain(sheet, 43, 2); setLightmap(builtins, 701, 2); }, 43, 701},
        {"both absent", [](ShaderPropertySheet&, BuiltinShaderParamValues&) {}, 92, 92},
        {"both unset", [&](ShaderPropertySheet& sheet, BuiltinShaderParamValues& builtins) { setMain(sheet, 0, 2); setLightmap(builtins, 0, 2); }, 92, 92},
        {"both cubes", [&](ShaderPropertySheet& sheet, BuiltinShaderParamValues& builtins) { setMain(sheet, 44, 4); setLightmap(builtins, 702, 4); }, 92, 92},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        ShaderPropertySheet sheet(MemLabelId::Default);
        BuiltinShaderParamValues builtins;
        InitBuiltinShaderParamValues(builtins);
        test.change(sheet, builtins);
        GfxTextureBinding bindings[2];
        ASSERT_EQ(list.GetPatchBlockSize(kGfxPatchTexture), sizeof(bindings));
        list.EvaluatePatches(kGfxPatchTexture, &sheet, builtins, reinterpret_cast<uint8_t*>(bindings));
        EXPECT_EQ(bindings[0].texture, test.main);
        EXPECT_EQ(bindings[1].texture, test.lightmap);
        EXPECT_EQ(bindings[1].bindIndex, 1) << "the recorded slot stays";

        dynamic_array<uint8_t> rebuilt(MemLabelId::Default);
        BuildValueStream(*block, nullptr, &sheet, &builtins, rebuilt, nullptr);
        ASSERT_EQ(rebuilt.size(), stream.size());
        for (size_t i = 0; i < 2; ++i)
        {
            TextureID fresh;
            std::memcpy(&fresh, rebuilt.data() + patches.textures[i].position, sizeof(fresh));
            EXPECT_EQ(bindings[i].texture, fresh) << "binding " << i;
        }
    }
    SetDefaultTextureForDimension(2, 0);
    DeleteGpuProgramParamBlock(block);
}

// A patch whose value would reach past the recorded bytes writes nothing.
TEST(ThreadedDisplayListPatches, PatchPastTheRecordedBytesIsSkipped)
{
    RecordingGfxDevice device;
    GfxDeviceClient client(false, 0);
    client.SetRealDevice(&device);
    ValueStreamPatchList patches(MemLabelId::Default);
    ValueStreamPatch patch;
    patch.position = 60;
    patch.declaredCount = 2;
    patches.vectors.push_back(patch);
    const std::vector<uint8_t> bytes(64, 0xEE);
    ThreadedDisplayList list(client, bytes.data(), bytes.size(), patches);
    const std::vector<uint8_t> block(32, 0);
    list.ApplyPatches(kGfxPatchVector, block.data());
    EXPECT_EQ(std::vector<uint8_t>(list.GetBytes(), list.GetBytes() + list.GetSize()), bytes);
}
}  // namespace

// A kept list sets its values again at each call: a value set after an
// earlier call and set again after a later one must reach the render thread
// again, or the device keeps what the list left.
TEST(ThreadedDisplayListValues, AValueSetAgainAfterACallReachesTheDevice)
{
    struct Case
    {
        const char* name;
        void (*set)(GfxDeviceClient&, int32_t);
        int32_t inList, after;
        const char* expectedLast;
    };
    const Case cases[] = {
        {"invert projection", [](GfxDeviceClient& client, int32_t value) { client.SetInvertProjectionMatrix(value != 0); }, 1, 0,
         "SetInvertProjectionMatrix(0)"},
        {"active eye", [](GfxDeviceClient& client, int32_t value) { client.SetStereoActiveEye(value); }, 1, 3, "SetStereoActiveEye(3)"},
        {"single-pass stereo", [](GfxDeviceClient& client, int32_t value) { client.SetSinglePassStereo(value); }, 2, 0, "SetSinglePassStereo(0)"},
        {"instance multiplier", [](GfxDeviceClient& client, int32_t value) { client.SetInstanceMultiplier(value); }, 4, 1,
         "SetInstanceMultiplier(1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CommandLogDevice device;
        auto client = StartRecordingClient(device, true);
        ASSERT_TRUE(client->BeginDisplayListRecording());
        c.set(*client, c.inList);
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
        c.set(*client, c.after);
        list->Call(nullptr);
        c.set(*client, c.after);
        list->Release();
        const std::vector<std::string> calls = TakeReplayedCalls(*client, device);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.expectedLast);
    }
}
