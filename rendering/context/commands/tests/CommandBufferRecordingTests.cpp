// Recording: the stream a buffer holds after each call, its reference lists
// and sheets, copies, clearing and the calls that record nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/tests/GPUFenceManagerScope.h"
#include "rendering/context/commands/CommandKinds.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"

namespace
{
// Holds the reference that Create returned and gives it back through Release when the scope ends,
// also when a failed ASSERT leaves the test early. Use one instance per buffer and do not copy it:
// the default copy would hold the same pointer and both destructors would release it.
struct BufferPtr
{
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    ~BufferPtr() { buffer->Release(); }
    RenderingCommandBuffer* operator->() const { return buffer; }
    RenderingCommandBuffer& operator*() const { return *buffer; }
};

// The payload position is kept as an offset from the start of the stream, so a test can check its
// alignment with a plain remainder and find the bytes again through GetStreamData.
struct Recorded
{
    int32_t kind;
    size_t payloadOffset;
};

// Decodes the stream front to back. ReadCommandRecord reports through next where the following
// record begins, so the loop needs next to move forward each time and ends when it reaches the
// stream size. An empty stream gives an empty vector.
std::vector<Recorded> Walk(const RenderingCommandBuffer& buffer)
{
    std::vector<Recorded> records;
    for (size_t position = 0; position < buffer.GetStreamSize();)
    {
        size_t next = 0;
        const CommandRecord record = ReadCommandRecord(buffer.GetStreamData(), position, next);
        records.push_back({ record.kind, size_t(record.payload - buffer.GetStreamData()) });
        position = next;
    }
    return records;
}

// Copies the payload out with memcpy, so the bytes need not be accessed through a cast pointer.
// The record's kind is not checked here: the caller must name the struct which that kind writes.
// An index past the last record makes at() throw, which gtest reports as a failure of the test.
template<class Payload>
Payload PayloadAt(const RenderingCommandBuffer& buffer, size_t index)
{
    Payload payload;
    std::memcpy(&payload, buffer.GetStreamData() + Walk(buffer).at(index).payloadOffset, sizeof(payload));
    return payload;
}

// With only a type given, the name is -1 and the instance 0. Tests that follow names or instances
// through a record pass distinct values instead.
RenderTargetIdentifier Identifier(int32_t type, int32_t nameID = -1, int32_t instanceID = 0)
{
    RenderTargetIdentifier identifier;
    identifier.type = type;
    identifier.nameID = nameID;
    identifier.instanceID = instanceID;
    return identifier;
}

// Neutral blit arguments: a scale of 1 and an offset of 0 leave coordinates unchanged.
const float kScale[2] = { 1, 1 };
const float kOffset[2] = { 0, 0 };
}

// Execution flags can be set only while the stream is empty. Clear empties the stream and puts the
// flags back to 0, which opens them for setting again, but it keeps the name.
TEST(CommandBufferRecording, ANewOrClearedBufferTakesExecutionFlagsARecordedOneRefuses)
{
    BufferPtr buffer;
    EXPECT_EQ(buffer->GetName(), "Unnamed command buffer");
    EXPECT_EQ(buffer->GetStreamSize(), 0u);
    EXPECT_EQ(buffer->GetExecutionFlags(), 0);
    EXPECT_TRUE(buffer->SetExecutionFlags(2));
    buffer->SetName("Post");
    buffer->SetGlobalFloat(5, 1.0f);
    // The refused call passes 0 while the flags hold 2, so the check after it shows that a refusal
    // also leaves the old value in place.
    EXPECT_FALSE(buffer->SetExecutionFlags(0));
    EXPECT_EQ(buffer->GetExecutionFlags(), 2);
    buffer->Clear();
    EXPECT_EQ(buffer->GetExecutionFlags(), 0);
    EXPECT_EQ(buffer->GetName(), "Post");
    EXPECT_EQ(buffer->GetStreamSize(), 0u);
    EXPECT_TRUE(buffer->SetExecutionFlags(2));
}

// Runs each case twice: once in a shared buffer behind a filler record, which tests alignment at
// varying positions, and once alone in a new buffer, which tests that the call writes exactly one
// record and where its payload starts.
TEST(CommandBufferRecording, EveryRecordingCallWritesItsKindAtItsAlignment)
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    const uint8_t bytes[5] = { 1, 2, 3, 4, 5 };
    const float floats[3] = { 1, 2, 3 };
    const Vector4f vectors[2] = {};
    RenderTextureDescriptor descriptor;
    InitRenderTextureDesc(descriptor);
    // The pool has to exist before the fence is created. It is also declared ahead of the buffers
    // so that it is destroyed after them: the buffers that recorded the wait hold references to
    // the fence and drop them on release.
    const GPUFenceManagerScope pool;
    GPUFenceRecord& fence = *CreateGPUFence(0);
    struct Case
    {
        int32_t kind;
        std::function<void(RenderingCommandBuffer&)> record;
    };
    // The kind does not always follow the method's name: SetGlobalInt writes the float kind,
    // SetRenderTargetColorDepth writes kCommandSetRTBuffers, and DisableShaderKeyword writes
    // kCommandSetShaderKeyword. Most arguments are null or zero, which these calls still record.
    // Lambdas that capture by reference are valid because the table is used only inside this test.
    const Case cases[] = {
        { kCommandDrawRenderer, [](RenderingCommandBuffer& b) { b.DrawRenderer(nullptr, nullptr, 0, -1); } },
        { kCommandDrawMesh, [&](RenderingCommandBuffer& b) { b.DrawMesh(nullptr, matrix, nullptr, 0, 0, nullptr); } },
        { kCommandDrawProcedural, [&](RenderingCommandBuffer& b) { b.DrawProcedural(matrix, nullptr, 0, 0, 3, 1, nullptr); } },
        { kCommandDrawMeshInstanced, [&](RenderingCommandBuffer& b) { b.DrawMeshInstanced(nullptr, 0, nullptr, 0, &matrix, 1, nullptr); } },
        { kCommandDrawOcclusionMesh, [](RenderingCommandBuffer& b) { b.DrawOcclusionMesh(RectInt{ 0, 0, 4, 4 }); } },
        { kCommandSetComputeTextureParam, [](RenderingCommandBuffer& b) { b.SetComputeTextureParam(nullptr, 0, 1, Identifier(0), 0, 3); } },
        { kCommandSetComputeConstantBufferParam, [](RenderingCommandBuffer& b) { b.SetComputeConstantBufferParam(nullptr, 1, 2, 0, 16); } },
        { kCommandSetGraphicsBufferData, [&](RenderingCommandBuffer& b) { b.SetGraphicsBufferData(7, bytes, 5, 0); } },
        { kCommandDispatchCompute, [](RenderingCommandBuffer& b) { b.DispatchCompute(nullptr, 0, 1, 1, 1); } },
        { kCommandSetRenderTarget, [](RenderingCommandBuffer& b) { b.SetRenderTarget(Identifier(0), 0, 0, 0, 0, 0, -1, 0); } },
        { kCommandSetRTBuffers, [](RenderingCommandBuffer& b) { b.SetRenderTargetColorDepth(Identifier(0), Identifier(0), 0, 0, 0, 0, 1); } },
        { kCommandSetViewport, [](RenderingCommandBuffer& b) { b.SetViewport(Rectf{ 0, 0, 8, 8 }); } },
        { kCommandEnableScissor, [](RenderingCommandBuffer& b) { b.EnableScissor(Rectf{ 0, 0, 8, 8 }); } },
        { kCommandDisableScissor, [](RenderingCommandBuffer& b) { b.DisableScissor(); } },
        { kCommandBlit, [](RenderingCommandBuffer& b) { b.Blit(Identifier(0), Identifier(0), nullptr, 0, kScale, kOffset, 0, 0); } },
        { kCommandClearRenderTarget, [](RenderingCommandBuffer& b) { b.ClearRenderTarget(3, ColorRGBA(0, 0, 0, 1), 1.0f, 0); } },
        { kCommandGetTemporaryRT, [&](RenderingCommandBuffer& b) { b.GetTemporaryRT(9, descriptor, 1); } },
        { kCommandReleaseTemporaryRT, [](RenderingCommandBuffer& b) { b.ReleaseTemporaryRT(9); } },
        { kCommandSetGlobalInt, [](RenderingCommandBuffer& b) { b.SetGlobalInteger(1, 3); } },
        { kCommandSetGlobalFloat, [](RenderingCommandBuffer& b) { b.SetGlobalInt(1, 3); } },
        { kCommandSetGlobalVector, [](RenderingCommandBuffer& b) { b.SetGlobalVector(1, Vector4f(1, 2, 3, 4)); } },
        { kCommandSetGlobalMatrix, [&](RenderingCommandBuffer& b) { b.SetGlobalMatrix(1, matrix); } },
        { kCommandSetGlobalTexture, [](RenderingCommandBuffer& b) { b.SetGlobalTexture(1, Identifier(0), 0); } },
        { kCommandSetGlobalBuffer, [](RenderingCommandBuffer& b) { b.SetGlobalBuffer(1, 4); } },
        { kCommandSetGlobalFloatArray, [&](RenderingCommandBuffer& b) { b.SetGlobalFloatArray(1, floats, 3); } },
        { kCommandSetGlobalVectorArray, [&](RenderingCommandBuffer& b) { b.SetGlobalVectorArray(1, vectors, 2); } },
        { kCommandSetGlobalMatrixArray, [&](RenderingCommandBuffer& b) { b.SetGlobalMatrixArray(1, &matrix, 1); } },
        { kCommandSetShaderKeyword, [](RenderingCommandBuffer& b) { b.DisableShaderKeyword("NEVER_REGISTERED_KEYWORD"); } },
        { kCommandSetViewProjectionMatrices, [&](RenderingCommandBuffer& b) { b.SetViewProjectionMatrices(&matrix, &matrix); } },
        { kCommandSetGlobalDepthBias, [](RenderingCommandBuffer& b) { b.SetGlobalDepthBias(1, 2); } },
        { kCommandCreateGPUFence, [](RenderingCommandBuffer& b) { b.CreateGPUFence(1, 2); } },
        { kCommandWaitOnGPUFence, [&](RenderingCommandBuffer& b) { b.WaitOnGPUFence(&fence, 2); } },
        { kCommandSetGlobalConstantBuffer, [](RenderingCommandBuffer& b) { b.SetGlobalConstantBuffer(4, 1, 0, 64); } },
        { kCommandSwitchIntoFastMemory, [](RenderingCommandBuffer& b) { b.SwitchIntoFastMemory(Identifier(0), 0, 1.0f, true); } },
        { kCommandSwitchOutOfFastMemory, [](RenderingCommandBuffer& b) { b.SwitchOutOfFastMemory(Identifier(0), false); } },
        { kCommandDrawRendererList, [](RenderingCommandBuffer& b) { b.DrawRendererList(RendererListHandle{}); } },
    };
    // One byte of padding in front of each record checks the 4- and 8-byte boundaries.
    BufferPtr all;
    // Gets two entries per case, the filler's 61 and then the case's kind, in the order in which
    // they are recorded.
    std::vector<int32_t> expected;
    for (const Case& test : cases)
    {
        const uint8_t invert = 1;
        all->AppendRawRecord(61, &invert, 1);
        expected.push_back(61);
        test.record(*all);
        expected.push_back(test.kind);

        BufferPtr single;
        test.record(*single);
        const std::vector<Recorded> records = Walk(*single);
        // Stops the test here if nothing was recorded, since records[0] below would then be out of
        // range.
        ASSERT_EQ(records.size(), 1u) << test.kind;
        EXPECT_EQ(records[0].kind, test.kind);
        // In an empty stream the first payload begins 4 bytes in. A kind with alignment 8 has its
        // payload moved on to offset 8, while smaller alignments leave it at 4.
        EXPECT_EQ(records[0].payloadOffset, size_t(GetCommandKindInfo(test.kind).alignment == 8 ? 8 : 4)) << test.kind;
    }
    std::vector<int32_t> kinds;
    for (const Recorded& record : Walk(*all))
    {
        kinds.push_back(record.kind);
        EXPECT_EQ(record.payloadOffset % GetCommandKindInfo(record.kind).alignment, 0u) << record.kind;
    }
    // Comparing the whole sequence also catches a call that writes an extra record or none, which
    // the alignment check alone would let through.
    EXPECT_EQ(kinds, expected);
}

// SetGlobalInt converts its value, so 3 is stored as 3.0f under the float kind, while
// SetGlobalInteger stores the integer 3 under the int kind. The kinds are checked along with the
// values because PayloadAt would read either record through either struct.
TEST(CommandBufferRecording, IntegersAndFloatsKeepTheirOwnKinds)
{
    BufferPtr buffer;
    buffer->SetGlobalInt(7, 3);
    buffer->SetGlobalInteger(7, 3);
    const NamedFloatPayload asFloat = PayloadAt<NamedFloatPayload>(*buffer, 0);
    const NamedIntPayload asInt = PayloadAt<NamedIntPayload>(*buffer, 1);
    EXPECT_EQ(Walk(*buffer)[0].kind, kCommandSetGlobalFloat);
    EXPECT_EQ(asFloat.value, 3.0f);
    EXPECT_EQ(Walk(*buffer)[1].kind, kCommandSetGlobalInt);
    EXPECT_EQ(asInt.value, 3);
}

// Each of the first three cases breaks one condition alone: handle 0, null data, or a count of 0.
// Any one of them is enough for the call to record nothing.
TEST(CommandBufferRecording, BufferDataIsRecordedOnlyWithAHandleDataAndBytes)
{
    const uint8_t bytes[6] = { 9, 8, 7, 6, 5, 4 };
    struct Case
    {
        int32_t handle;
        const void* data;
        uint64_t count;
        bool recorded;
    } cases[] = { { 0, bytes, 6, false }, { 3, nullptr, 6, false }, { 3, bytes, 0, false }, { 3, bytes, 6, true } };
    for (const Case& test : cases)
    {
        BufferPtr buffer;
        buffer->SetGraphicsBufferData(test.handle, test.data, test.count, 16);
        EXPECT_EQ(buffer->GetStreamSize() != 0, test.recorded) << test.handle << " " << test.count;
        // The render pass restriction must go with the record: a refused upload may not leave its
        // kind marked.
        EXPECT_EQ(buffer->IsRestrictedInRenderPass(kCommandSetGraphicsBufferData), test.recorded);
        if (!test.recorded)
            continue;
        // The uploaded bytes follow the fixed payload struct directly and nothing is added after
        // them, so the stream ends at payload offset + struct size + 6.
        const size_t payload = Walk(*buffer)[0].payloadOffset;
        EXPECT_EQ(std::memcmp(buffer->GetStreamData() + payload + sizeof(SetGraphicsBufferDataPayload), bytes, 6), 0);
        EXPECT_EQ(buffer->GetStreamSize(), payload + sizeof(SetGraphicsBufferDataPayload) + 6);
    }
}

// Scans all kinds after each case, so it proves both that the recorded kind is marked and that no
// other is.
TEST(CommandBufferRecording, OnlyTargetsBlitsDispatchesAndBufferUploadsAreRestrictedInRenderPasses)
{
    const uint8_t bytes[4] = {};
    struct Case
    {
        int32_t kind;
        std::function<void(RenderingCommandBuffer&)> record;
    } cases[] = {
        { kCommandSetRenderTarget, [](RenderingCommandBuffer& b) { b.SetRenderTarget(Identifier(0), 0, 0, 0, 0, 0, -1, 0); } },
        { kCommandSetRTBuffers, [](RenderingCommandBuffer& b) { b.SetRenderTargetColorDepth(Identifier(0), Identifier(0), 0, 0, 0, 0, 0); } },
        { kCommandBlit, [](RenderingCommandBuffer& b) { b.Blit(Identifier(0), Identifier(0), nullptr, 0, kScale, kOffset, 0, 0); } },
        { kCommandDispatchCompute, [](RenderingCommandBuffer& b) { b.DispatchCompute(nullptr, 0, 1, 1, 1); } },
        { kCommandSetGraphicsBufferData, [&](RenderingCommandBuffer& b) { b.SetGraphicsBufferData(1, bytes, 4, 0); } },
        { -1, [](RenderingCommandBuffer& b) {
             // These four calls share the case with kind -1. No kind in the loop equals -1, so
             // every mark must stay clear after all of them.
             b.DrawRenderer(nullptr, nullptr, 0, 0);
             b.ClearRenderTarget(1, ColorRGBA(), 1, 0);
             b.SetViewport(Rectf{});
             b.ReleaseTemporaryRT(1);
         } },
    };
    for (const Case& test : cases)
    {
        BufferPtr buffer;
        test.record(*buffer);
        for (int32_t kind = 0; kind < kCommandKindCount; ++kind)
            EXPECT_EQ(buffer->IsRestrictedInRenderPass(kind), kind == test.kind) << test.kind << " bit " << kind;
    }
}

// A call with nine colours is refused as a whole: no record is written and no target reaches the
// reference list. Eight is the largest count accepted.
TEST(CommandBufferRecording, MoreThanEightColourTargetsAreRefused)
{
    RenderTargetIdentifier colors[9];
    BufferPtr buffer;
    EXPECT_FALSE(buffer->SetRenderTargetMultiSubtarget(colors, 9, nullptr, 0, nullptr, 0, Identifier(0), 0, 0, 0, -1, 0));
    EXPECT_EQ(buffer->GetStreamSize(), 0u);
    EXPECT_TRUE(buffer->GetRenderTargetReferences().empty());

    // One load action for eight colours: slot 0 takes the 2 and the other slots must be filled
    // without reading past the array.
    const uint8_t loads[1] = { 2 };
    // Names run from 100 to 107 and instances from 10 to 17, with 200 and 20 for depth, so a
    // mixed-up slot or field shows as a wrong number.
    for (int32_t i = 0; i < 8; ++i)
        colors[i] = Identifier(0, 100 + i, 10 + i);
    ASSERT_TRUE(buffer->SetRenderTargetMultiSubtarget(colors, 8, loads, 1, nullptr, 0, Identifier(0, 200, 20), 1, 0, 2, 3, 4));
    const SetRTBuffersPayload payload = PayloadAt<SetRTBuffersPayload>(*buffer, 0);
    EXPECT_EQ(payload.colorCount, 8);
    EXPECT_EQ(payload.colorName[7], 107);
    // colorList and depthList hold indices into the buffer's reference list, not instance IDs.
    // Following colorList[7] gives 10 + 7 = 17, and depthList leads to 20.
    EXPECT_EQ(buffer->GetRenderTargetReferences()[size_t(payload.colorList[7])], 17);
    EXPECT_EQ(buffer->GetRenderTargetReferences()[size_t(payload.depthList)], 20);
    EXPECT_EQ(payload.colorLoad[0], 2);
    EXPECT_EQ(payload.colorLoad[1], 0) << "a short action array leaves the other slots at 0";
    EXPECT_EQ(payload.flags, 0);
    EXPECT_EQ(payload.mipLevel, 2);
    EXPECT_EQ(payload.depthSlice, 4);

    // The colour and depth form writes the same payload struct with a count of 1. Its last
    // argument, 3, arrives in flags, which stayed 0 in the call above.
    BufferPtr single;
    single->SetRenderTargetColorDepth(Identifier(0, 5, 0), Identifier(0), 1, 0, 0, 0, 3);
    const SetRTBuffersPayload one = PayloadAt<SetRTBuffersPayload>(*single, 0);
    EXPECT_EQ(one.colorCount, 1);
    EXPECT_EQ(one.colorName[1], -1) << "unused name slots are -1";
    EXPECT_EQ(one.flags, 3);
}

// The reference lists grow by one entry per use and are not reduced to distinct entries, and a
// null material counts too. Their length therefore follows the number of uses.
TEST(CommandBufferRecording, ReferencesAreListedPerUseAndCameraTargetReadsAreNoted)
{
    BufferPtr buffer;
    buffer->DrawRenderer(nullptr, nullptr, 0, 0);
    buffer->DrawRenderer(nullptr, nullptr, 1, 0);
    EXPECT_EQ(buffer->GetMaterialReferences().size(), 2u) << "the same material drawn twice is listed twice";
    EXPECT_EQ(buffer->GetDrawReferences().size(), 2u);
    EXPECT_FALSE(buffer->ReadsCameraTarget());

    struct Case
    {
        int32_t type;
        bool blit;
        bool reads;
    } cases[] = { { 0, true, false }, { 1, true, true }, { 2, true, true }, { 2, false, true }, { 3, false, false } };
    // Source types 1 and 2 count as camera target reads; 0 and 3 do not. Type 2 is tried through
    // both calls, because a blit source and a global texture must both raise the note.
    for (const Case& test : cases)
    {
        BufferPtr reader;
        // Only the source carries the type under test. The destination stays at type 0, so it
        // cannot be what raises the note.
        if (test.blit)
            reader->Blit(Identifier(test.type), Identifier(0), nullptr, 0, kScale, kOffset, 0, 0);
        else
            reader->SetGlobalTexture(1, Identifier(test.type), 0);
        EXPECT_EQ(reader->ReadsCameraTarget(), test.reads) << test.type;
        // The note is not carried over by a copy, even when the source has it. CreateCopy hands
        // the caller a reference, which is released below.
        RenderingCommandBuffer* copy = RenderingCommandBuffer::CreateCopy(*reader);
        EXPECT_FALSE(copy->ReadsCameraTarget());
        copy->Release();
    }
}

// A copy has the same stream bytes, name and flags, and shares property sheets and fences by
// adding references to them. The queue type is the exception.
TEST(CommandBufferRecording, ACopySharesSheetsAndFencesAndStartsOnTheGraphicsQueue)
{
    const GPUFenceManagerScope pool;
    BufferPtr buffer;
    buffer->SetName("Source");
    // Must come before the first recording call, since a buffer with records refuses new flags.
    buffer->SetExecutionFlags(2);
    buffer->SetQueueType(1);
    ShaderPropertySheet block(MemLabelId::Renderer);
    block.SetFloat(FastPropertyName("_Tint"), 0, 0.5f);
    Matrix4x4f matrix;
    matrix.SetIdentity();
    buffer->DrawMesh(nullptr, matrix, nullptr, 0, 0, &block);
    // The pending stack holds the first reference.
    GPUFenceRecord* fence = CreateGPUFence(0);
    // Adds the buffer's own reference to the one held by the pending stack, which makes 2.
    buffer->WaitOnGPUFence(fence, 1);
    buffer->WaitOnGPUFence(nullptr, 1);
    EXPECT_EQ(Walk(*buffer).size(), 2u) << "a null fence records nothing";
    EXPECT_EQ(fence->referenceCount, 2);

    RenderingCommandBuffer* copy = RenderingCommandBuffer::CreateCopy(*buffer);
    EXPECT_EQ(copy->GetName(), "Source");
    EXPECT_EQ(copy->GetExecutionFlags(), 2);
    // The source was set to queue type 1 above, and the copy does not take that over.
    EXPECT_EQ(copy->GetQueueType(), RenderingCommandBuffer::kGraphicsQueue);
    EXPECT_EQ(copy->GetStreamSize(), buffer->GetStreamSize());
    EXPECT_EQ(std::memcmp(copy->GetStreamData(), buffer->GetStreamData(), buffer->GetStreamSize()), 0);
    ASSERT_EQ(copy->GetPropertySheets().size(), 1u);
    // Compares pointers: both buffers list the very same sheet, hence its reference count of 2.
    EXPECT_EQ(copy->GetPropertySheets()[0], buffer->GetPropertySheets()[0]);
    EXPECT_EQ(buffer->GetPropertySheets()[0]->GetReferenceCount(), 2);
    EXPECT_EQ(fence->referenceCount, 3);
    // The counts unwind step by step: the fence stands at 3 for the stack, the source and the
    // copy. Releasing the copy makes it 2, and Clear drops the source's reference, which leaves
    // the stack's 1.
    copy->Release();
    buffer->Clear();
    EXPECT_EQ(fence->referenceCount, 1);
}

// An instanced draw builds one sheet that holds the caller's block values together with the matrix
// array, and the payload names that sheet by index.
TEST(CommandBufferRecording, InstancedDrawsCopyTheBlockAndAddExactlyTheirMatrices)
{
    ShaderPropertySheet block(MemLabelId::Renderer);
    block.SetFloat(FastPropertyName("_Tint"), 0, 0.25f);
    std::vector<Matrix4x4f> matrices(5);
    for (size_t i = 0; i < matrices.size(); ++i)
        matrices[i].SetTranslate(Vector3f(float(i), 0, 0));
    BufferPtr buffer;
    buffer->DrawMeshInstanced(nullptr, 0, nullptr, -1, matrices.data(), 5, &block);
    ASSERT_EQ(buffer->GetPropertySheets().size(), 1u);
    const ShaderPropertySheet& sheet = *buffer->GetPropertySheets()[0];
    // The array has exactly the 5 matrices passed in. Matrix i is translated by i along x, so
    // element (0, 3) of matrix 4 is 4.0, which shows that the order is kept as well.
    EXPECT_EQ(sheet.GetMatrixArraySize(FastPropertyName("zeroza_ObjectToWorldArray")), 5);
    EXPECT_EQ(sheet.GetMatrixArray(FastPropertyName("zeroza_ObjectToWorldArray"))[4].Get(0, 3), 4.0f);
    // An index of 0 or more means the property was found, so the block's float was copied into the
    // same sheet.
    EXPECT_GE(sheet.FindPropertyIndex(FastPropertyName("_Tint"), kShaderPropertyFloat), 0);
    EXPECT_EQ(buffer->GetDrawReferences()[0].instanced, 1);
    // An index into GetPropertySheets, where 0 is the first and here the only sheet.
    EXPECT_EQ(PayloadAt<DrawMeshInstancedPayload>(*buffer, 0).instancingSheet, 0);
}

TEST(CommandBufferRecording, FencesNeedAPoolAndViewChangesRememberTheirDrawCount)
{
    BufferPtr buffer;
    // Checks the precondition of the next call: no pool may be left over from elsewhere, or the
    // null result would not be tested.
    ASSERT_EQ(GPUFenceManager::Get(), nullptr);
    EXPECT_EQ(buffer->CreateGPUFence(0, 1), nullptr) << "no fence pool: nothing recorded";
    EXPECT_EQ(buffer->GetStreamSize(), 0u);
    {
        // The inner scope limits the pool to these checks. The recorder is declared after it and
        // so releases its fence reference while the pool still exists.
        const GPUFenceManagerScope pool;
        BufferPtr recorder;
        GPUFenceRecord* fence = recorder->CreateGPUFence(1, 2);
        ASSERT_NE(fence, nullptr);
        EXPECT_EQ(fence->referenceCount, 2) << "the pending stack's and the buffer's";
        // The record stores the fence as a plain pointer, so the reference counted above is what
        // ties the fence's lifetime to the buffer.
        EXPECT_EQ(PayloadAt<FencePayload>(*recorder, 0).fence, fence);
        EXPECT_EQ(PayloadAt<FencePayload>(*recorder, 0).fenceType, 1);
        EXPECT_EQ(PayloadAt<FencePayload>(*recorder, 0).stage, 2);
        EXPECT_EQ(recorder->CreateGPUFence(2, 2), nullptr) << "only fence types 0 and 1";
    }

    Matrix4x4f view;
    view.SetTranslate(Vector3f(0, 0, -5));
    buffer->DrawRenderer(nullptr, nullptr, 0, 0);
    // Exactly one of these two calls supplies a view, so one entry is listed, and it has no
    // projection. One draw was recorded before them, so drawReferencesBefore is 1, which places
    // the change after the first draw reference.
    buffer->SetViewProjectionMatrices(nullptr, &view);
    buffer->SetViewProjectionMatrices(&view, nullptr);
    ASSERT_EQ(buffer->GetViewProjectionChanges().size(), 1u) << "only changes with a view are listed";
    EXPECT_EQ(buffer->GetViewProjectionChanges()[0].drawReferencesBefore, 1);
    EXPECT_EQ(buffer->GetViewProjectionChanges()[0].matrices.hasProjection, 0);
}

// This overload takes loose values and builds the descriptor itself. The negative width -2 is
// stored as given, not resolved while recording.
TEST(CommandBufferRecording, TheParameterFormOfTemporaryTargetsFillsTheDescriptor)
{
    BufferPtr buffer;
    buffer->GetTemporaryRT(4, -2, 0, 24, 1, GraphicsFormat(8), 4, true, 0, false);
    const GetTemporaryRTPayload payload = PayloadAt<GetTemporaryRTPayload>(*buffer, 0);
    EXPECT_EQ(payload.parameterForm, 1);
    EXPECT_EQ(payload.descriptor.width, -2);
    EXPECT_EQ(payload.descriptor.antiAliasing, 4);
    // No argument holds this -1, the depth format 92 below or kRTFlagCreatedFromScript: the
    // overload supplies them itself.
    EXPECT_EQ(payload.descriptor.mipCount, -1);
    EXPECT_EQ(payload.descriptor.depthStencilFormat, GraphicsFormat(92));
    EXPECT_TRUE(payload.descriptor.HasFlag(kRTFlagRandomWrite));
    EXPECT_TRUE(payload.descriptor.HasFlag(kRTFlagCreatedFromScript));
    EXPECT_FALSE(payload.descriptor.HasFlag(kRTFlagDynamicallyScalable));
    EXPECT_EQ(payload.filterMode, 1);
}

// Each record uses its loop index as both name and value, so a record lost or damaged while the
// stream grows would show in the count or in the last payload.
TEST(CommandBufferRecording, TheStreamGrowsPastItsFirstBlockWithoutLosingRecords)
{
    BufferPtr buffer;
    for (int32_t i = 0; i < 2000; ++i)
        buffer->SetGlobalFloat(i, float(i));
    const std::vector<Recorded> records = Walk(*buffer);
    ASSERT_EQ(records.size(), 2000u);
    NamedFloatPayload last;
    // Reads through the records already walked. PayloadAt would decode all 2000 again.
    std::memcpy(&last, buffer->GetStreamData() + records.back().payloadOffset, sizeof(last));
    EXPECT_EQ(last.nameID, 1999);
    EXPECT_EQ(last.value, 1999.0f);
}

// Indices past the 16-bit fields must stay out of range, not wrap onto -1
// (every pass) or onto a real sub-mesh.
TEST(CommandBufferRecording, SubMeshAndPassIndicesPastSixteenBitsSaturate)
{
    struct Case
    {
        int32_t given;
        int16_t recorded;
    };
    // Cutting to the low 16 bits would turn 65535 and -65537 into -1 and 65536 into 0, all of them
    // valid-looking indices. Clamping gives 32767 for the two large values and -32768 for the
    // negative one, while -1, 2 and 32767 pass unchanged.
    const Case cases[] = { { -1, -1 }, { 2, 2 }, { 32767, 32767 }, { 65535, 32767 }, { 65536, 32767 }, { -65537, -32768 } };
    Matrix4x4f identity;
    identity.SetIdentity();
    for (const Case& c : cases)
    {
        // Adds the given index to any failure message inside the loop, since the checks below do
        // not print it.
        SCOPED_TRACE(c.given);
        BufferPtr buffer;
        buffer->DrawRenderer(nullptr, nullptr, c.given, c.given);
        buffer->DrawMesh(nullptr, identity, nullptr, c.given, c.given, nullptr);
        // The instance count is 1, so there is a matrix to draw and the call takes its place as
        // record 2.
        buffer->DrawMeshInstanced(nullptr, c.given, nullptr, c.given, &identity, 1, nullptr);
        buffer->Blit(Identifier(20), Identifier(2), nullptr, c.given, kScale, kOffset, 0, 0);
        // The indices 0 to 3 follow the order of the four calls above, so adding or moving a call
        // means changing them too.
        const DrawRendererPayload renderer = PayloadAt<DrawRendererPayload>(*buffer, 0);
        const DrawMeshPayload mesh = PayloadAt<DrawMeshPayload>(*buffer, 1);
        const DrawMeshInstancedPayload instanced = PayloadAt<DrawMeshInstancedPayload>(*buffer, 2);
        EXPECT_EQ(renderer.subMesh, c.recorded);
        EXPECT_EQ(renderer.pass, c.recorded);
        EXPECT_EQ(mesh.subMesh, c.recorded);
        EXPECT_EQ(mesh.pass, c.recorded);
        EXPECT_EQ(instanced.subMesh, c.recorded);
        EXPECT_EQ(instanced.pass, c.recorded);
        // A blit has no sub-mesh, so only its pass is checked.
        EXPECT_EQ(PayloadAt<BlitPayload>(*buffer, 3).pass, c.recorded);
    }
}
