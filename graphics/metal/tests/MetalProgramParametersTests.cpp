/*
 * Follows shader constants from their sources to the memory and buffer slots a program reads.
 * Values come from a hand-built value stream, from a property sheet or from whole-buffer updates,
 * and land in constant buffers that the binding state keeps in CPU-visible pools; the tests read
 * those bytes back directly. Other tests supply a ready-made buffer in place of a program's
 * constants and look at the stage's slot to see whether it was bound or refused. Programs have to
 * be bound before updates and sheets can reach their buffers, because binding is what declares
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalScratchBuffer.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"

namespace
{
// Stream words in order.
class StreamBuilder
{
public:
    // Appends the four bytes in the machine's own order, as the tests hand the bytes straight to
    // the code that reads the stream. Returning the builder lets a stream be written as one chain.
    StreamBuilder& Word(uint32_t word)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
        data.insert(data.end(), bytes, bytes + 4);
        return *this;
    }
    StreamBuilder& Floats(std::initializer_list<float> values)
    {
        for (float value : values)
        {
            // The bits are copied, not converted: 1.0f must enter the stream as 0x3F800000 and not
            // as the integer 1.
            uint32_t word;
            std::memcpy(&word, &value, 4);
            Word(word);
        }
        return *this;
    }
    // No textures, buffers, samplers or supplied constant buffers.
    StreamBuilder& EmptyTail() { return Word(0).Word(~0u).Word(0).Word(0); }
    std::vector<uint8_t> data;
};

// Runs a MetalContext without a full graphics device. The binding state is connected to the
// context and the scratch buffer in SetUp, so constant buffers may be added only after that.
class MetalProgramParametersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateBuiltinParamNames();
        context.GetBindingState().Setup(&context, &scratch, MakeSpecialConstantBufferKeys());
    }
    // Finds the CPU copy of a constant buffer: the pool's memory, plus where the pool is currently
    // being written, plus the buffer's offset in the pool. Call it again after anything that may
    // move the pool or lay it out anew, since the pointer refers to the present place.
    const uint8_t* ConstantBytes(int32_t binding) const
    {
        MetalBindingState& state = const_cast<MetalContext&>(context).GetBindingState();
        const ConstantBufferPool& pool = state.GetPool(state.GetBinding(binding).pool);
        return pool.area.Data() + pool.writeOffset + state.GetBinding(binding).offset;
    }

    // The order of these members matters: scratch is built from *metal and retired, so both must
    // be declared before it. Destruction runs the other way round, so they also outlive it.
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    MetalRetiredChunks retired;
    MetalScratchBuffer scratch{*metal, retired, 0, 1 << 20, 16, 4, MTLResourceStorageModeShared};
    MetalContext context;
    MetalProgramDeviceInfo info;
};
}  // namespace

TEST_F(MetalProgramParametersTest, ValuesAreConvertedToTheParametersDataType)
{
    struct Case
    {
        const char* what;
        int32_t dataType;
        bool integer;
        uint32_t input;
        std::vector<uint8_t> expected;
    };
    // Gives the raw bits of a float, so that float and integer inputs fit the same uint32_t field
    // of a case.
    auto bits = [](float value) {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        return word;
    };
    // Expected bytes are listed lowest first. -2.7 is truncated toward zero to -2, which is 0xFFFE
    // as a short. 1e20 becomes 0x7FFFFF80, or 2147483520, the largest float below 2^31, and not
    // INT_MAX. -0.0 has a bit set yet counts as false, so the bool conversion has to compare the
    // value and not the bits. The integer 0x12345 loses its upper half in a short and leaves
    // 0x2345.
    const Case cases[] = {
        {"0.0 to bool", kGpuDataBool, false, bits(0.0f), {0}},
        {"-0.0 to bool", kGpuDataBool, false, bits(-0.0f), {0}},
        {"0.5 to bool", kGpuDataBool, false, bits(0.5f), {1}},
        {"1.0 to half", kGpuDataHalf, false, bits(1.0f), {0x00, 0x3C}},
        {"-2.7 to short", kGpuDataShort, false, bits(-2.7f), {0xFE, 0xFF}},
        {"3.9 to int", kGpuDataInt, false, bits(3.9f), {3, 0, 0, 0}},
        {"1e20 to int saturates", kGpuDataInt, false, bits(1e20f), {0x80, 0xFF, 0xFF, 0x7F}},
        {"float copied", kGpuDataFloat, false, bits(2.5f), {0, 0, 0x20, 0x40}},
        {"int 7 to float", kGpuDataFloat, true, 7, {0, 0, 0xE0, 0x40}},
        {"int 5 to bool", kGpuDataBool, true, 5, {1}},
        {"int 2 to half", kGpuDataHalf, true, 2, {0x00, 0x40}},
        {"int -7 to half", kGpuDataHalf, true, 0xFFFFFFF9u, {0x00, 0xC7}},
        {"int to short keeps low bits", kGpuDataShort, true, 0x12345, {0x45, 0x23}},
        {"int copied", kGpuDataInt, true, 0xFFFFFFF6u, {0xF6, 0xFF, 0xFF, 0xFF}},
        // Type 5 is another name for int: ints go as they are, floats are truncated.
        {"int copied into type 5", 5, true, 0xFFFFFFF6u, {0xF6, 0xFF, 0xFF, 0xFF}},
        {"3.9 into type 5", 5, false, bits(3.9f), {3, 0, 0, 0}},
    };
    MetalBindingState& state = context.GetBindingState();
    for (const Case& c : cases)
    {
        // Starts each case with no bindings, so the buffer added next is again binding 0.
        state.ResetConstantBufferBindings();
        // The upper 32 bits of a key are the buffer's size, here 16, and the lower 32 bits tell
        // buffers of one size apart.
        state.AddConstantBuffer(uint64_t(16) << 32 | 99, 16, false, kMetalStageVertex, 0);
        // A known pattern in the whole buffer makes a write of too many bytes visible, which zeros
        // would hide for values that end in zero bytes.
        const uint8_t sentinel[16] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        state.WriteConstants(0, 0, sentinel, 16);
        GpuProgramValueEntry entry;
        entry.offset = 4;
        entry.dataType = c.dataType;
        WriteProgramValue(state, 0, entry, reinterpret_cast<const uint8_t*>(&c.input), 1, c.integer, false);
        const uint8_t* bytes = ConstantBytes(0);
        EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + 4 + c.expected.size()), c.expected) << c.what;
        // The first byte after the value must still hold the pattern: for a half at offset 4 that
        // is byte 6, for an int byte 8.
        EXPECT_EQ(bytes[4 + c.expected.size()], 0xAA) << c.what << ": wrote past the value";
    }
}

TEST_F(MetalProgramParametersTest, TessellationFormSpreadsScalarArraysTo16ByteSteps)
{
    MetalBindingState& state = context.GetBindingState();
    state.AddConstantBuffer(uint64_t(64) << 32 | 98, 64, false, kMetalStageVertex, 0);
    // The gaps between the spread values are compared too, so they need known contents first.
    const float zeros[16] = {};
    state.WriteConstants(0, 0, zeros, sizeof(zeros));
    GpuProgramValueEntry scalars;
    scalars.arraySize = 3;
    const float values[3] = {1, 2, 3};
    // The last argument selects the tessellation form. The three packed floats at bytes 0, 4 and 8
    // go to bytes 0, 16 and 32, which are indices 0, 4 and 8 of the floats read back.
    WriteProgramValue(state, 0, scalars, reinterpret_cast<const uint8_t*>(values), 3, false, true);
    float written[12];
    std::memcpy(written, ConstantBytes(0), sizeof(written));
    EXPECT_EQ(std::vector<float>(written, written + 9), (std::vector<float>{1, 0, 0, 0, 2, 0, 0, 0, 3}));
}

TEST_F(MetalProgramParametersTest, BoundProgramsWriteTheirStreamsIntoTheirConstantBuffers)
{
    GpuProgramParamBlock params;
    AddConstantBuffer(params, "_Globals", 128, kConstantBufferFromProperties);
    AddVectorParam(params, "_Color", 16, 0, kGpuDataFloat, 4, 0, -1, nullptr);
    AddMatrixParam(params, "zeroza_ObjectToWorld", 64, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    FinalizeParamBlock(params);

    GpuProgramMetal vertex(info);
    vertex.stageKind = kMetalProgramVertex;
    StreamBuilder stream;
    // The stream has two runs of value records, each closed by a terminator, and then the tail.
    // The first run is empty; the second holds one record, a header word followed by the four
    // floats for "_Color".
    stream.Word(kValueStreamTerminator).Word(1u << 16 | 0).Floats({0.25f, 0.5f, 0.75f, 1.0f}).Word(kValueStreamTerminator).EmptyTail();

    // Entry 0 is the vertex program and entry 1 the fragment program. The parameter blocks and
    // streams use the same index, and a null program leaves its stage without one.
    GpuProgramMetal* programs[2] = {&vertex, nullptr};
    const GpuProgramParamBlock* blocks[2] = {&params, nullptr};
    const uint8_t* streams[2] = {stream.data.data(), nullptr};
    context.BindPrograms(programs, blocks, streams);

    MetalBindingState& state = context.GetBindingState();
    ASSERT_EQ(state.GetBindingCount(), 1);
    EXPECT_EQ(state.GetBinding(0).bindIndex[kMetalStageVertex], 0);
    float color[4];
    // "_Color" was declared at byte 16 of "_Globals", so the stream's floats must arrive there and
    // not at the start.
    std::memcpy(color, ConstantBytes(0) + 16, sizeof(color));
    EXPECT_EQ(std::vector<float>(color, color + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(context.GetBoundProgram(kMetalStageVertex), &vertex);

    // Binding also notes where each per-draw matrix lives, so a draw can write it later without a
    // lookup by name. The object-to-world matrix was declared at byte 64; target 2 has no
    // parameter in this block and keeps an empty stage mask.
    const MetalPerDrawMatrixTarget& world = context.GetPerDrawMatrixTarget(0);
    EXPECT_EQ(world.stageMask, 1u << kMetalStageVertex);
    EXPECT_EQ(world.binding[kMetalStageVertex], 0);
    EXPECT_EQ(world.offset[kMetalStageVertex], 64);
    EXPECT_EQ(context.GetPerDrawMatrixTarget(2).stageMask, 0u);

    // A stream without value records is only the terminators and the empty tail.
    StreamBuilder empty;
    empty.Word(kValueStreamTerminator).Word(kValueStreamTerminator).EmptyTail();
    // The return value points just past the consumed stream. Equality with the end of the data
    // shows that the tail was read in full and nothing beyond it.
    EXPECT_EQ(vertex.ApplyParameters(context, params, empty.data.data()), empty.data.data() + empty.data.size());
}

// A supplied constant buffer whose id names no live buffer is skipped: the
// program's own constants stay bound where they were, at their offset.
TEST_F(MetalProgramParametersTest, SuppliedConstantBuffersNamingNoBufferKeepTheOwnConstantsBound)
{
    GpuProgramParamBlock params;
    AddConstantBuffer(params, "_Globals", 128, kConstantBufferFromProperties);
    AddVectorParam(params, "_Color", 16, 0, kGpuDataFloat, 4, 0, -1, nullptr);
    FinalizeParamBlock(params);
    GpuProgramMetal vertex(info);
    vertex.stageKind = kMetalProgramVertex;
    const std::shared_ptr<MTLBuffer> previous = metal->newBufferWithLength(256, MTLResourceStorageModeShared);
    for (const uint32_t offset : {0u, 16u})
    {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        MetalBindingState& state = context.GetBindingState();
        // Seeds the slot before binding. Offset 32 differs from both offsets in the stream, so if
        // the unknown buffer's offset were applied by itself, the slot's offset would show it.
        state.SetBuffer(kMetalStageVertex, 0, previous, 32, false);
        StreamBuilder stream;
        stream.Word(kValueStreamTerminator).Word(kValueStreamTerminator);
        // No textures, buffers or samplers; one supplied buffer {constant buffer 0, unknown id, offset}.
        stream.Word(0).Word(~0u).Word(0).Word(1).Word(0).Word(0xBADF00Du).Word(offset).Word(0);
        GpuProgramMetal* programs[2] = {&vertex, nullptr};
        const GpuProgramParamBlock* blocks[2] = {&params, nullptr};
        const uint8_t* streams[2] = {stream.data.data(), nullptr};
        context.BindPrograms(programs, blocks, streams);
        // The program's own buffer is still declared and still has its slot index, although the
        // supplied one was skipped.
        ASSERT_EQ(state.GetBindingCount(), 1);
        EXPECT_EQ(state.GetBinding(0).bindIndex[kMetalStageVertex], 0);
        EXPECT_EQ(state.GetSlotBuffer(kMetalStageVertex, 0), previous);
        EXPECT_EQ(state.GetSlotOffset(kMetalStageVertex, 0), 32u);
    }
}

namespace
{
// Adds nothing to the device fixture but a suite name. These tests need a full device, because the
// supplied buffers are created by it and found again by id.
class MetalSuppliedConstantBufferTest : public MetalDeviceTest
{
};
}  // namespace

// A buffer supplied for a program's constants, by a draw's value stream or by
// a dispatch, is bound only when the range asked for lies inside it (size 0:
// the rest of it). Otherwise programs would read past its end: what the slot
// held stays bound and the refusal is logged. A draw also knows the block its
// program reads and refuses a range shorter than that; a dispatch leaves that
// check to the compute shader, which knows the block.
TEST_F(MetalSuppliedConstantBufferTest, RangesPastTheBuffersEndOrShortOfTheBlockAreNotBound)
{
    // Parts of the expected log messages. A refusal is recognised by its text, so rewording the
    // message means changing these too.
    constexpr const char* kPastTheEnd = "do not lie inside";
    constexpr const char* kShort = "shorter than the";
    struct Case
    {
        int32_t offset, size;
        const char* drawRefusal;      // null: bound
        const char* dispatchRefusal;  // null: bound
    };
    // The buffer has 64 bytes and the block 32. {32, 0} leaves 32 bytes and binds; {48, 0} leaves
    // 16, too few for a draw but fine for a dispatch. {48, 32} would end at 80. {64, 0} starts at
    // the end and is refused although size 0 asks only for the rest. Negative numbers travel as
    // uint32_t and become huge, so the range check must not let offset plus size wrap around to a
    // small sum.
    const Case cases[] = {
        {0, 0, nullptr, nullptr},         {0, 64, nullptr, nullptr},         {32, 32, nullptr, nullptr},
        {16, 0, nullptr, nullptr},        {32, 0, nullptr, nullptr},         {0, 16, kShort, nullptr},
        {48, 0, kShort, nullptr},         {40, 8, kShort, nullptr},          {48, 32, kPastTheEnd, kPastTheEnd},
        {64, 0, kPastTheEnd, kPastTheEnd}, {0, 65, kPastTheEnd, kPastTheEnd}, {-256, 16, kPastTheEnd, kPastTheEnd},
        {0, -1, kPastTheEnd, kPastTheEnd},
    };
    CreateBuiltinParamNames();
    GfxBuffer* supplied = ZeroedBuffer(0x10, 4, 64);
    const uint32_t id = supplied->GetDesc().bufferID;
    // A buffer's storage may begin inside a larger Metal buffer, so the slot offset to expect is
    // the storage's own offset plus the one asked for.
    const MetalScratchBufferArea& storage = StorageOf(supplied);
    const std::shared_ptr<MTLBuffer> previous = metal->newBufferWithLength(256, MTLResourceStorageModeShared);
    MetalBindingState& state = device->GetContext().GetBindingState();

    MetalProgramDeviceInfo info;
    GpuProgramMetal vertex(info);
    vertex.stageKind = kMetalProgramVertex;

    // An instancing block is declared for the most instances a draw may have:
    // a draw reads only the instances it draws, so its range is held only against the buffer.
    for (const int32_t kind : {int32_t(kConstantBufferFromProperties), int32_t(kConstantBufferInstancing), -1})
        for (const Case& c : cases)
        {
            // A kind of -1 stands for the dispatch route; the other two are real constant buffer
            // kinds and go through a draw's value stream.
            const bool draw = kind >= 0;
            SCOPED_TRACE(testing::Message() << (draw ? "draw, kind " : "dispatch") << kind << ", offset " << c.offset << ", size " << c.size);
            GpuProgramParamBlock params;
            // Kind -1 is no constant buffer kind, so it is raised to 0 here. The dispatch route
            // never looks at this block.
            AddConstantBuffer(params, "_Globals", 32, std::max(kind, 0));
            FinalizeParamBlock(params);
            // Created anew for each case, so the counts below cover only the messages of this one.
            LogCapture log;
            const int32_t stage = draw ? kMetalStageVertex : kMetalStageCompute;
            // The two routes use different slots, so the dispatch cases also show that the slot is
            // taken from the bind point.
            const int32_t slot = draw ? 0 : 3;
            if (draw)
            {
                StreamBuilder stream;
                stream.Word(kValueStreamTerminator).Word(kValueStreamTerminator);
                // No textures, buffers or samplers; one supplied buffer {constant buffer 0, id, offset, size}.
                stream.Word(0).Word(~0u).Word(0).Word(1).Word(0).Word(id).Word(uint32_t(c.offset)).Word(uint32_t(c.size));
                GpuProgramMetal* programs[2] = {&vertex, nullptr};
                const GpuProgramParamBlock* blocks[2] = {&params, nullptr};
                const uint8_t* streams[2] = {stream.data.data(), nullptr};
                state.SetBuffer(stage, slot, previous, 32, false);
                device->GetContext().BindPrograms(programs, blocks, streams);
            }
            else
            {
                state.SetBuffer(stage, slot, previous, 32, false);
                // The handle is the buffer's id carried in a pointer type, not an address, and
                // must not be dereferenced.
                ConstantBufferHandle* const buffers[1] = {reinterpret_cast<ConstantBufferHandle*>(uintptr_t(id))};
                const uint32_t sizes[1] = {uint32_t(c.size)};
                const uint32_t offsets[1] = {uint32_t(c.offset)};
                // The bind point is the slot number with the top bit set, 0x80000003 for slot 3.
                const int32_t bindPoints[1] = {int32_t(0x80000000u) | slot};
                device->SetComputeConstantBuffers(1, buffers, sizes, offsets, bindPoints, nullptr);
            }
            // An instancing draw shares the dispatch column, since neither is held to the block's
            // size: {0, 16} is refused for a 32-byte properties block but bound for an instancing
            // one.
            const char* refusal = kind == kConstantBufferFromProperties ? c.drawRefusal : c.dispatchRefusal;
            if (refusal == nullptr)
            {
                EXPECT_EQ(state.GetSlotBuffer(stage, slot), storage.buffer);
                EXPECT_EQ(state.GetSlotOffset(stage, slot), storage.offset + uint32_t(c.offset));
                // A range that is bound must not log anything.
                EXPECT_TRUE(log.entries().empty());
            }
            else
            {
                // For a draw what the slot held stands for the program's own
                // constants, which stay bound; for a dispatch it is an earlier
                // dispatch's buffer, which must not.
                EXPECT_EQ(state.GetSlotBuffer(stage, slot), draw ? previous : nullptr);
                if (draw)
                {
                    EXPECT_EQ(state.GetSlotOffset(stage, slot), 32u);
                }
                // Exactly one message per refusal: silence would hide the reason, and repeats
                // would flood the log on every draw.
                EXPECT_EQ(log.Count(refusal), 1);
            }
        }
}

// A vertex program run also as a tessellation patch kernel reads its constants
// there too: the kernel is given the supplied buffer at the offset the vertex
// stage reads, not at the buffer's start.
TEST_F(MetalSuppliedConstantBufferTest, APatchKernelReadsASuppliedRangeWhereTheVertexStageDoes)
{
    NSErrorPtr error;
    // The kernel's body is empty because it is never dispatched. The test needs only a function
    // object that makes the program count as having a patch kernel.
    const std::shared_ptr<MTLLibrary> library = metal->newLibraryWithSource(
        "#version 450\n#pragma stage(compute) patchKernel\nlayout(local_size_x = 32) in;\nvoid main() {}\n", MTLCompileOptions(), &error);
    ASSERT_NE(library, nullptr) << (error ? error->localizedDescription() : "");
    CreateBuiltinParamNames();
    GfxBuffer* supplied = ZeroedBuffer(0x10, 4, 64);
    const uint32_t id = supplied->GetDesc().bufferID;
    const MetalScratchBufferArea& storage = StorageOf(supplied);
    MetalBindingState& state = device->GetContext().GetBindingState();
    MetalProgramDeviceInfo info;
    GpuProgramMetal vertex(info);
    vertex.stageKind = kMetalProgramVertex;
    vertex.patchKernel = library->newFunctionWithName("patchKernel");
    GpuProgramParamBlock params;
    AddConstantBuffer(params, "_Globals", 32, kConstantBufferFromProperties);
    FinalizeParamBlock(params);
    for (const uint32_t offset : {0u, 16u, 32u})
    {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        StreamBuilder stream;
        stream.Word(kValueStreamTerminator).Word(kValueStreamTerminator);
        // The supplied range is always 32 bytes, the size of the block. At offset 32 it ends
        // exactly at the buffer's 64 bytes, the last position that is still accepted.
        stream.Word(0).Word(~0u).Word(0).Word(1).Word(0).Word(id).Word(offset).Word(32);
        GpuProgramMetal* programs[2] = {&vertex, nullptr};
        const GpuProgramParamBlock* blocks[2] = {&params, nullptr};
        const uint8_t* streams[2] = {stream.data.data(), nullptr};
        device->GetContext().BindPrograms(programs, blocks, streams);
        for (const int32_t stage : {kMetalStageVertex, kMetalStageCompute})
        {
            EXPECT_EQ(state.GetSlotBuffer(stage, 0), storage.buffer) << "stage " << stage;
            // The vertex slot is checked next to the compute slot, so a difference between the two
            // stages shows at once.
            EXPECT_EQ(state.GetSlotOffset(stage, 0), storage.offset + offset) << "stage " << stage;
        }
    }
    GpuProgramMetal* const none[2] = {};
    const GpuProgramParamBlock* const noParams[2] = {};
    const uint8_t* const noStreams[2] = {};
    // The context belongs to the device and keeps pointers to the bound program, while vertex and
    // params are locals of this test. Binding nothing drops those pointers before the locals are
    // destroyed.
    device->GetContext().BindPrograms(none, noParams, noStreams);
}

// A program's constant buffers take the buffer slots in their order: one past
// the last slot has none, and is bound nowhere while the others bind.
TEST_F(MetalProgramParametersTest, ConstantBuffersPastTheLastBufferSlotAreNotBound)
{
    GpuProgramParamBlock params;
    for (int32_t i = 0; i < 33; ++i)
        AddConstantBuffer(params, ("_Block" + std::to_string(i)).c_str(), 16, kConstantBufferFromProperties);
    FinalizeParamBlock(params);
    GpuProgramMetal vertex{info};
    vertex.stageKind = kMetalProgramVertex;
    GpuProgramMetal* programs[2] = {&vertex, nullptr};
    const GpuProgramParamBlock* blocks[2] = {&params, nullptr};
    // A null stream is allowed: the program's constant buffers are declared, but no values are
    // written.
    const uint8_t* streams[2] = {nullptr, nullptr};
    context.BindPrograms(programs, blocks, streams);
    MetalBindingState& state = context.GetBindingState();
    const float values[4] = {1, 2, 3, 4};
    // Every block gets contents, including one that was given no slot, so that updating such a
    // block is exercised as well.
    for (const GpuProgramConstantBuffer& block : params.constantBuffers)
        context.UpdateConstantBuffer(block.Key(), values, sizeof(values));
    // Binding programs only declares their buffers. The commit puts the pool memory into the
    // stage's slots, so it has to come before the slots are read.
    state.CommitConstantBuffers();
    for (int32_t slot = 0; slot < kMetalBufferSlotCount; ++slot)
    {
        EXPECT_NE(state.GetSlotBuffer(kMetalStageVertex, slot), nullptr) << "slot " << slot;
    }
    GpuProgramMetal* const none[2] = {};
    const GpuProgramParamBlock* const noParams[2] = {};
    // Releases the context's hold on the local program and block before they go out of scope.
    context.BindPrograms(none, noParams, streams);
}

namespace
{
// A vertex program whose "_Globals" (128 bytes) holds "_Color" at 16 and
// "_Scale" at 32; the fragment program declares "_Globals" too, in slot 1.
class MetalSheetPropertiesTest : public MetalProgramParametersTest
{
protected:
    void SetUp() override
    {
        MetalProgramParametersTest::SetUp();
        for (GpuProgramParamBlock* block : {&vertexParams, &fragmentParams})
        {
            if (block == &fragmentParams)
                AddConstantBuffer(*block, "_Other", 32, kConstantBufferFromProperties);
            AddConstantBuffer(*block, "_Globals", 128, kConstantBufferFromProperties);
            // The index of "_Globals" within its own block: the fragment block has "_Other" in
            // front of it. The vector parameters below refer to their buffer by this index.
            const int32_t globals = block == &fragmentParams ? 1 : 0;
            AddVectorParam(*block, "_Color", 16, 0, kGpuDataFloat, 4, globals, -1, nullptr);
            AddVectorParam(*block, "_Scale", 32, 0, kGpuDataFloat, 1, globals, -1, nullptr);
            FinalizeParamBlock(*block);
        }
        vertex.stageKind = kMetalProgramVertex;
        fragment.stageKind = kMetalProgramFragment;
        GpuProgramMetal* programs[2] = {&vertex, &fragment};
        const GpuProgramParamBlock* blocks[2] = {&vertexParams, &fragmentParams};
        const uint8_t* streams[2] = {nullptr, nullptr};
        context.BindPrograms(programs, blocks, streams);
        const float zeros[32] = {};
        // 32 floats cover all 128 bytes, so a test can tell an untouched value, 0, from a written
        // one.
        context.UpdateConstantBuffer(GlobalsKey(), zeros, sizeof(zeros));
    }
    // Both programs declare "_Globals" with the same name and size, so this one key reaches the
    // binding they share.
    uint64_t GlobalsKey() const { return vertexParams.constantBuffers[0].Key(); }
    // Looks the binding up on each call, because a resize changes the key it is stored under. The
    // result is negative when no binding has the key.
    int32_t Globals() { return context.GetBindingState().FindConstantBuffer(GlobalsKey()); }
    std::vector<float> FloatsAt(uint32_t offset, int32_t count)
    {
        std::vector<float> values(count);
        std::memcpy(values.data(), ConstantBytes(Globals()) + offset, sizeof(float) * count);
        return values;
    }

    GpuProgramParamBlock vertexParams, fragmentParams;
    GpuProgramMetal vertex{info}, fragment{info};
    // Hides the base fixture's member of the same name. This one is the working memory handed to
    // ApplyProperties; the binding state goes on using the base's scratch buffer.
    dynamic_array<uint8_t> scratch{MemLabelId::TempAlloc};
};
}  // namespace

TEST_F(MetalSheetPropertiesTest, SheetValuesReachTheBoundProgramsAndAbsentOnesStayUntouched)
{
    const float before[4] = {9, 9, 9, 9};
    // Only 16 bytes are written, from the start of the buffer. They end where "_Color" begins, so
    // the 9s must survive the sheet.
    context.UpdateConstantBuffer(GlobalsKey(), before, sizeof(before));

    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float color[4] = {0.5f, 0.25f, 1.0f, 0.75f};
    sheet.SetVector(FastPropertyName("_Color"), color, 0);
    // The programs are already bound, so the sheet is matched against their parameters by name:
    // "_Color" is found and written at byte 16, while "_Scale" is not in the sheet and keeps the 0
    // from SetUp.
    context.ApplyProperties(sheet, scratch);

    EXPECT_EQ(FloatsAt(0, 4), (std::vector<float>{9, 9, 9, 9})) << "a whole-buffer update lands at offset 0";
    EXPECT_EQ(FloatsAt(16, 4), (std::vector<float>{0.5f, 0.25f, 1.0f, 0.75f}));
    EXPECT_EQ(FloatsAt(32, 1), (std::vector<float>{0})) << "a name the sheet lacks keeps its bytes";

    // An empty sheet changes nothing.
    ShaderPropertySheet empty(MemLabelId::Shader);
    // Neither an update from a null pointer nor the empty sheet may disturb the colour written
    // above.
    context.UpdateConstantBuffer(GlobalsKey(), nullptr, 16);
    context.ApplyProperties(empty, scratch);
    EXPECT_EQ(FloatsAt(16, 4), (std::vector<float>{0.5f, 0.25f, 1.0f, 0.75f}));
}

TEST_F(MetalSheetPropertiesTest, ResizedBuffersAreLaidOutAgainAndInvalidationRestoresDeclaredSlots)
{
    MetalBindingState& state = context.GetBindingState();
    const int32_t globals = Globals();
    // A negative index would mean no such buffer, and GetBinding must not be called with it.
    ASSERT_GE(globals, 0);
    EXPECT_EQ(state.GetBinding(globals).bindIndex[kMetalStageFragment], 1);

    const uint64_t key = GlobalsKey();
    const uint64_t grown = uint64_t(512) << 32 | 7;
    // The binding keeps its index while its size and key change. The larger buffer no longer fits
    // the old arrangement, so the pool is marked for a new layout and offsets read earlier no
    // longer hold.
    context.ResizeConstantBuffers(&key, &grown, 1);
    EXPECT_EQ(state.GetBinding(globals).size, 512u);
    EXPECT_EQ(state.GetBinding(globals).key >> 32, 512u);
    EXPECT_EQ(state.GetPool(state.GetBinding(globals).pool).state, kPoolNeedsLayout);

    // The old key stopped matching with the resize, so the next request has to name the buffer by
    // its present key.
    const uint64_t resizedKey = state.GetBinding(globals).key;
    const uint64_t declared = uint64_t(128) << 32;
    context.ResizeConstantBuffers(&resizedKey, &declared, 1);
    // Found again by the original key although the request had 0 in its lower half: only the size
    // is taken from there, and the buffer keeps its own identity.
    ASSERT_EQ(Globals(), globals);

    // Takes the shared buffer out of both stages, so the indices checked at the end can only come
    // from the invalidation.
    state.UnbindStageIndex(1, kMetalStageFragment);
    state.UnbindStageIndex(0, kMetalStageVertex);
    // The first key matches no buffer and must be passed over without ending the loop before the
    // real one.
    const uint64_t keys[2] = {uint64_t(99) << 32 | 12345, key};
    context.InvalidateConstantBuffers(keys, 2);
    // The slots come back as each program declared them, 0 for the vertex stage and 1 for the
    // fragment stage, and not as one common index.
    EXPECT_EQ(state.GetBinding(globals).bindIndex[kMetalStageVertex], 0);
    EXPECT_EQ(state.GetBinding(globals).bindIndex[kMetalStageFragment], 1);
}
