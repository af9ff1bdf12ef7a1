/*
 * Runs compute kernels on a Metal device and compares the bytes read back with the formula in each
 * kernel's source. The usual path is to pack a source into a blob, create a program, set it, bind
 * buffers, textures or constants, dispatch directly or with group counts from a buffer, finish the
 * commands and read the result. Results may be read only after FinishCommands. The shared caps'
 * hasIndirectArguments picks whether the GPU or the CPU reads the group counts, so many tests run
 * both ways. Buffers and arrays are often filled with 0xEEEEEEEE first, which makes skipped writes
 * and refused reads visible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalComputeProgram.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
// A blob of the current form: header, then the source.
std::vector<uint8_t> Blob(const std::string& source, uint16_t x, uint16_t y, uint16_t z, uint16_t flags)
{
    // The header is 20 bytes: three 32-bit words (magic, 1 and the header's length) and from byte
    // 12 four 16-bit values, the three group sizes and the flags. The source starts at byte 20 and
    // gets no terminating zero, so its length has to come from the blob's size.
    std::vector<uint8_t> blob(20);
    const uint32_t header[3] = {kComputeBlobMagic, 1, 20};
    const uint16_t sizes[4] = {x, y, z, flags};
    std::memcpy(blob.data(), header, sizeof(header));
    std::memcpy(blob.data() + 12, sizes, sizeof(sizes));
    blob.insert(blob.end(), source.begin(), source.end());
    return blob;
}

// The older form: the source, then three 32-bit sizes.
std::vector<uint8_t> LegacyBlob(const std::string& source, uint32_t x, uint32_t y, uint32_t z)
{
    // There is no magic in this form. The sizes take the last 12 bytes, so they are found by
    // counting back from the end.
    std::vector<uint8_t> blob(source.begin(), source.end());
    const uint32_t sizes[3] = {x, y, z};
    blob.resize(blob.size() + sizeof(sizes));
    // Copied as bytes because the source can have any length, so the sizes may start at an address
    // that is not a multiple of 4.
    std::memcpy(blob.data() + source.size(), sizes, sizeof(sizes));
    return blob;
}

// Builds a kernel that writes 3i + 1 at index i = y * 64 + x. The rows are 64 values wide, so the
// threads must span exactly 64 in x to leave no gaps: 8 groups of 8 threads do. Index 0 gets 1, so
// a written value cannot be mistaken for the zeros of a new buffer.
std::string Kernel(int32_t localX, int32_t localY)
{
    return "#pragma stage(compute) computeMain\nlayout(local_size_x = " + std::to_string(localX) + ", local_size_y = " + std::to_string(localY) +
           ") in;\nlayout(set = 0, binding = 0) buffer Values { uint values[]; };\n"
           "void main() { uint i = gl_GlobalInvocationID.y * 64u + gl_GlobalInvocationID.x; values[i] = i * 3u + 1u; }\n";
}

TEST(MetalComputeBlob, BothFormsGiveSizeAndSource)
{
    MetalComputeBlob parsed;
    const std::vector<uint8_t> current = Blob("source text", 4, 2, 1, kComputeBlobNoCounterUpgrade);
    ASSERT_TRUE(ParseComputeBlob(current.data(), current.size(), parsed));
    EXPECT_EQ(parsed.magic, kComputeBlobMagic);
    EXPECT_EQ(std::string(parsed.source, parsed.sourceLength), "source text");
    // Folds the three sizes into one number so that one check covers their order too: 4, 2, 1
    // gives 400 + 20 + 1 = 421.
    EXPECT_EQ(parsed.threadGroupSize[0] * 100 + parsed.threadGroupSize[1] * 10 + parsed.threadGroupSize[2], 421);
    EXPECT_EQ(parsed.flags, kComputeBlobNoCounterUpgrade);

    const std::vector<uint8_t> legacy = LegacyBlob("older source", 8, 8, 1);
    ASSERT_TRUE(ParseComputeBlob(legacy.data(), legacy.size(), parsed));
    EXPECT_EQ(parsed.magic, kLegacyComputeBlobMagic);
    // For the older form this is the length of the sizes at the end, so the source is everything
    // but the last 12 bytes.
    EXPECT_EQ(parsed.headerSize, 12u);
    EXPECT_EQ(parsed.sourceLength, legacy.size() - 12);
    EXPECT_EQ(parsed.threadGroupSize[0] * 100 + parsed.threadGroupSize[1] * 10 + parsed.threadGroupSize[2], 881);
    EXPECT_EQ(parsed.flags, 0);

    // Too short for their headers, or a header past the end.
    const std::vector<uint8_t> truncated(current.begin(), current.begin() + 16);
    // These 16 bytes hold the magic but not the whole 20-byte header. They would be long enough
    // for the older form, 4 bytes of source and 12 of sizes, so a blob with the magic must not
    // fall back to that reading.
    EXPECT_FALSE(ParseComputeBlob(truncated.data(), truncated.size(), parsed));
    EXPECT_FALSE(ParseComputeBlob("abc", 3, parsed));
    // Byte 8 holds the header's length. Setting it to 4096 in a blob of 20 + 11 = 31 bytes would
    // put the source beyond the end.
    std::vector<uint8_t> pastEnd = current;
    const uint32_t bigHeader = 4096;
    std::memcpy(pastEnd.data() + 8, &bigHeader, 4);
    EXPECT_FALSE(ParseComputeBlob(pastEnd.data(), pastEnd.size(), parsed));
}

// Adds one tracked buffer and helpers to the device fixture. ComputeBuffer replaces the tracked
// pointer, and TearDown releases only the buffer it then holds.
class MetalComputeTest : public MetalDeviceTest
{
protected:
    void TearDown() override
    {
        // Released before the base class tears down, because the release goes through the
        // fixture's device.
        if (m_Buffer != nullptr)
            device->ReleaseBuffer(m_Buffer);
        MetalDeviceTest::TearDown();
    }
    GfxBufferID ComputeBuffer(uint64_t size)
    {
        GfxBufferDesc desc;
        desc.size = size;
        desc.stride = 4;
        // A compute target: GPU programs read zeros where nothing was written.
        desc.target = 0x10;
        desc.bufferID = AllocateGfxBufferID();
        m_Buffer = device->CreateBuffer(desc);
        // No bytes are passed, and the contents then count as zeros. The test with zero groups
        // depends on that: it uses such a buffer as its group counts without writing to it.
        device->UpdateBuffer(m_Buffer, nullptr, kGfxBufferUpdateImmutable);
        return desc.bufferID;
    }
    // Sets `program` with `values` as the buffer its kernel writes: bound as a
    // random write, or for reading at a slot with a counter (the GPU writes it too).
    void BindWrittenBuffer(GfxComputeProgram program, GfxBufferID values, bool counted)
    {
        // Slot 0's counter at slot 1.
        static_cast<ComputeProgramMetal*>(program)->counterSlots[0] = counted ? 2 : 0;
        // The table holds the slot plus one, which leaves 0 free to mean that there is no counter:
        // 2 stands for slot 1.
        device->SetComputeProgram(program);
        const ComputeBufferBinding read{values, 0};
        const ComputeRandomWriteBinding write{values, 0, 0, 0};
        // The struct keeps only pointers to the entries above, so these must stay alive until
        // SetComputeResources has returned.
        ComputeResourceBindings bindings;
        if (counted)
        {
            bindings.buffers = &read;
            bindings.bufferCount = 1;
        }
        else
        {
            bindings.randomWrites = &write;
            bindings.randomWriteCount = 1;
        }
        device->SetComputeResources(bindings);
    }
    GfxBuffer* m_Buffer = nullptr;
};

// Both blob forms run; every value the kernel writes is checked on the CPU.
TEST_F(MetalComputeTest, DispatchesWriteWhatTheKernelComputes)
{
    for (const bool legacy : {false, true})
    {
        SCOPED_TRACE(legacy ? "older blob" : "current blob");
        const std::vector<uint8_t> blob = legacy ? LegacyBlob(Kernel(8, 2), 8, 2, 1) : Blob(Kernel(8, 2), 8, 2, 1, kComputeBlobNoCounterUpgrade);
        GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Fill"});
        ASSERT_NE(program, nullptr);
        // 256 values of 4 bytes: 8 groups of 8 threads make 64 columns, and 2 groups of 2 threads
        // make 4 rows.
        const GfxBufferID values = ComputeBuffer(64 * 4 * 4);
        device->SetComputeProgram(program);
        const ComputeRandomWriteBinding binding{values, 0, 0, 0};
        ComputeResourceBindings bindings;
        bindings.randomWrites = &binding;
        bindings.randomWriteCount = 1;
        device->SetComputeResources(bindings);
        device->DispatchComputeProgram(program, 8, 2, 1);
        // The dispatch is only recorded until now. The values can be compared once the GPU has
        // finished.
        device->FinishCommands();
        std::vector<uint32_t> out(64 * 4);
        device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
        for (uint32_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i * 3 + 1) << "value " << i;
        // Destroying takes the variable by reference and sets it to null, which the next line
        // checks.
        device->DestroyComputeProgram(program);
        EXPECT_EQ(program, nullptr);
        device->ReleaseBuffer(m_Buffer);
        // Cleared so that TearDown does not release the same buffer a second time.
        m_Buffer = nullptr;
    }
}

// A clear asked for before a dispatch happens before it: the kernel reads
// the cleared target, not what the target held.
TEST_F(MetalComputeTest, ClearsAskedForBeforeADispatchRunFirst)
{
    // Reads texel (1, 1) of the texture and stores it as one packed RGBA value, so a single word
    // tells which clear the kernel saw.
    const std::string kernel = "#pragma stage(compute) computeMain\nlayout(local_size_x = 1) in;\n"
                               "layout(set = 0, binding = 0) buffer Values { uint values[]; };\n"
                               "layout(set = 1, binding = 0) uniform texture2D source;\n"
                               "layout(set = 2, binding = 0) uniform sampler point;\n"
                               "void main() { values[0] = packUnorm4x8(texelFetch(sampler2D(source, point), ivec2(1, 1), 0)); }\n";
    const std::vector<uint8_t> blob = Blob(kernel, 1, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "ReadTarget"});
    ASSERT_NE(program, nullptr);
    const TextureID id = device->CreateTextureID();
    RenderSurfaceBase* target = Color(4, 4, 1, id);
    SetRenderTargetsSimple(*device, 1, &target, nullptr, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    // Ending the pass makes the blue clear real, so the target holds a known wrong colour before
    // the red one is asked for.
    device->EndCurrentRenderPass(kMetalCommitNoWait);

    // No draw follows this clear, so nothing but the dispatch can make it run. If it were left for
    // later, the kernel would read blue, and if it were dropped, blue as well.
    device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    const GfxBufferID values = ComputeBuffer(16);
    device->SetComputeProgram(program);
    const ComputeTextureBinding texture{id, 0, 0};
    const ComputeRandomWriteBinding buffer{values, 0, 0, 0};
    ComputeResourceBindings bindings;
    bindings.textures = &texture;
    bindings.textureCount = 1;
    bindings.randomWrites = &buffer;
    bindings.randomWriteCount = 1;
    device->SetComputeResources(bindings);
    device->DispatchComputeProgram(program, 1, 1, 1);
    device->FinishCommands();
    uint32_t read = 0;
    device->GetBufferDataById(values, &read, sizeof(read), 0);
    EXPECT_EQ(read, rgba(255, 0, 0, 255));
    device->DestroyComputeProgram(program);
}

// A texture the kernel writes is bound at the level asked for: the writes
// land in that level and the others keep their texels.
TEST_F(MetalComputeTest, RandomWriteTexturesAreBoundAtTheirLevel)
{
    const std::string kernel = "#pragma stage(compute) computeMain\nlayout(local_size_x = 1) in;\n"
                               "layout(set = 1, binding = 2, rgba8) uniform writeonly image2D target;\n"
                               "void main() { imageStore(target, ivec2(gl_GlobalInvocationID.xy), vec4(1.0, 0.0, 0.0, 1.0)); }\n";
    const std::vector<uint8_t> blob = Blob(kernel, 1, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "WriteLevel"});
    ASSERT_NE(program, nullptr);
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
    descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
    // Shared storage lets the CPU fill the levels with replaceRegion and read them with getBytes.
    descriptor.setStorageMode(MTLStorageModeShared);
    std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->mipmapLevelCount(), 3u);
    const std::vector<uint32_t> zeros(16, 0);
    // The sides are 4, 2 and 1 texels, so a row takes 16, 8 and 4 bytes. The 16 zeros cover the
    // largest level, and the smaller ones use the front of the same array.
    for (NSUInteger level = 0; level < 3; ++level)
        texture->replaceRegion(MTLRegionMake2D(0, 0, 4 >> level, 4 >> level), level, 0, zeros.data(), (4 >> level) * 4, 0);
    const TextureID id = device->CreateTextureID();
    RegisterTextureObject(id, texture, device->GetVersionCounter());

    device->SetComputeProgram(program);
    // The buffer id is 0 because this entry names a texture: the flag in the last field says so,
    // and the rest of that field is slot 2, the binding in the kernel. The 1 is the mip level.
    const ComputeRandomWriteBinding target{0, id, 1, 2 | kComputeRandomWriteTextureSlot};
    ComputeResourceBindings bindings;
    bindings.randomWrites = &target;
    bindings.randomWriteCount = 1;
    device->SetComputeResources(bindings);
    // Two by two groups of one thread cover level 1 exactly, since 4 >> 1 is 2.
    device->DispatchComputeProgram(program, 2, 2, 1);
    device->FinishCommands();

    const uint32_t red = rgba(255, 0, 0, 255);
    for (NSUInteger level = 0; level < 3; ++level)
    {
        const NSUInteger side = 4 >> level;
        // Filled with a value that is neither red nor zero, so a read that returns nothing cannot
        // pass for an untouched level.
        std::vector<uint32_t> texels(side * side, 0xDEADBEEF);
        texture->getBytes(texels.data(), side * 4, MTLRegionMake2D(0, 0, side, side), level);
        EXPECT_EQ(texels, std::vector<uint32_t>(side * side, level == 1 ? red : 0u)) << "level " << level;
    }
    device->DestroyComputeProgram(program);
    device->DeleteTexture(id);
}

TEST_F(MetalComputeTest, OversizedGroupsOnlyPrint)
{
    // The kernel itself declares 32 x 32 x 1 = 1024 threads. The 2 for z is only in the blob's
    // header, so the 2048 in the message, 32 * 32 * 2, shows that the header's sizes are the ones
    // counted. The message is no failure: a program is still returned.
    const std::vector<uint8_t> blob = Blob(Kernel(32, 32), 32, 32, 2, kComputeBlobNoCounterUpgrade);
    testing::internal::CaptureStdout();
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Big"});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(program, nullptr);
    EXPECT_NE(console.find("Metal: Compute shader (Big) has 2048 threads in a threadgroup which is more than the supported max of 1024 in this device"),
              std::string::npos)
        << console;
    device->DestroyComputeProgram(program);
}

TEST_F(MetalComputeTest, FailuresGiveNoProgram)
{
    struct Case
    {
        const char* name;
        std::string source;
        const char* message;
    };
    // The two sources fail at different stages. The first does not compile; the second does, but
    // its stage is named "other", so the entry point computeMain is not found.
    const Case cases[] = {
        {"broken source", "#pragma stage(compute) computeMain\nvoid main() { undefined_call(); }\n", "Metal: Failed to create compute library"},
        {"no entry point", "#pragma stage(compute) other\nlayout(local_size_x = 1) in;\nvoid main() {}\n", "Metal: Failed to get shader entry point"},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> blob = Blob(c.source, 1, 1, 1, kComputeBlobNoCounterUpgrade);
        testing::internal::CaptureStdout();
        EXPECT_EQ(device->CreateComputeProgram({blob.data(), blob.size(), nullptr}), nullptr) << c.name;
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos) << c.name;
    }
    // Without compute in the caps nothing is compiled.
    GetGraphicsCaps().shaderCaps &= ~uint64_t(kShaderRequireCompute);
    // Kernel(8, 2) builds in the other tests, so the missing caps bit alone accounts for the null
    // result. The bit is cleared after the loop, whose cases have to get as far as the compiler to
    // print their messages.
    const std::vector<uint8_t> blob = Blob(Kernel(8, 2), 8, 2, 1, kComputeBlobNoCounterUpgrade);
    EXPECT_EQ(device->CreateComputeProgram({blob.data(), blob.size(), nullptr}), nullptr);
}

// Arguments must lie whole in their buffer: three group counts from the
// offset on, or the dispatch is refused before anything is encoded, whether
// the GPU reads them or the CPU does. A size off the copy unit keeps padding
// past the buffer's bytes, which is none of the arguments.
TEST_F(MetalComputeTest, IndirectArgumentsPastTheBufferAreRefusedBeforeEncoding)
{
    const std::vector<uint8_t> blob = Blob(Kernel(8, 2), 8, 2, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), nullptr});
    ASSERT_NE(program, nullptr);
    // With 16 bytes, offsets 0 and 4 fit, as 4 + 12 = 16. With 14 bytes only offset 0 does: offset
    // 4 needs 16 bytes, and the two bytes of padding that would make them up do not count.
    for (const uint32_t size : {16u, 14u})
    {
        const GfxBufferID arguments = ComputeBuffer(size);
        const uint32_t ones[4] = {1, 1, 1, 1};
        device->UpdateBufferRange(m_Buffer, ones, size, 0, kGfxBufferUpdateImmutable);
        for (const bool gpuArguments : {true, false})
        {
            GetGraphicsCaps().hasIndirectArguments = gpuArguments;
            // Refused offsets first: a dispatch that runs leaves its encoder open.
            for (const uint32_t offset : {8u, 16u, 0xFFFFFFF0u, 4u, 0u})
            {
                SCOPED_TRACE(testing::Message() << size << " bytes, " << (gpuArguments ? "GPU" : "CPU") << " arguments, offset " << offset);
                // Added in 64 bits, so a sum with a very large offset cannot wrap round and seem
                // to fit.
                const bool fits = uint64_t(offset) + 12 <= size;
                LogCapture log;
                device->DispatchComputeProgramIndirect(program, arguments, offset);
                // An open encoder is the sign that something was encoded: a refused dispatch must
                // not have opened one.
                EXPECT_EQ(device->GetContext().GetOpenComputeEncoder() != nullptr, fits);
                EXPECT_EQ(log.Count("DispatchIndirect: the arguments at offset " + std::to_string(offset) + " lie past the end of the buffer"),
                          fits ? 0 : 1);
                // Ends the encoder of a dispatch that ran. Left open, it would make the next,
                // refused offset look as if it had been encoded.
                device->GetContext().EndComputeEncoder();
            }
        }
    }
    device->DestroyComputeProgram(program);
}

// Group counts are 32-bit words read at a multiple of 4 bytes: an offset
// between words is refused by the device before anything is encoded, whether
// the GPU reads the counts or the CPU does.
TEST_F(MetalComputeTest, IndirectArgumentsBetweenWordsAreRefusedBeforeEncoding)
{
    const std::vector<uint8_t> blob = Blob(Kernel(8, 2), 8, 2, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), nullptr});
    ASSERT_NE(program, nullptr);
    const GfxBufferID arguments = ComputeBuffer(32);
    const uint8_t ones[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    device->UpdateBufferRange(m_Buffer, ones, sizeof(ones), 0, kGfxBufferUpdateImmutable);
    for (const bool gpuArguments : {true, false})
    {
        GetGraphicsCaps().hasIndirectArguments = gpuArguments;
        // All three offsets leave room for 12 bytes in the 32, even 19 with 19 + 12 = 31. The
        // refusal can therefore come only from the alignment, and the single log entry shows that
        // no range message was added.
        for (const uint32_t offset : {2u, 5u, 19u})
        {
            SCOPED_TRACE(testing::Message() << (gpuArguments ? "GPU" : "CPU") << " arguments, offset " << offset);
            LogCapture log;
            device->DispatchComputeProgramIndirect(program, arguments, offset);
            EXPECT_EQ(device->GetContext().GetOpenComputeEncoder(), nullptr);
            EXPECT_EQ(log.entries().size(), 1u);
            EXPECT_EQ(log.Count("DispatchIndirect: the arguments at offset " + std::to_string(offset) +
                                " are not at a multiple of 4 bytes; the dispatch is skipped\n"),
                      1);
            device->GetContext().EndComputeEncoder();
        }
    }
    device->DestroyComputeProgram(program);
}

TEST_F(MetalComputeTest, IndirectDispatchOfZeroGroupsEncodesNothingWithoutGPUArguments)
{
    GetGraphicsCaps().hasIndirectArguments = false;
    const std::vector<uint8_t> blob = Blob(Kernel(8, 2), 8, 2, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), nullptr});
    ASSERT_NE(program, nullptr);
    // The buffer is left as created, so the counts read back are 0 x 0 x 0.
    const GfxBufferID arguments = ComputeBuffer(16);
    device->DispatchComputeProgramIndirect(program, arguments, 0);
    EXPECT_EQ(device->GetContext().GetOpenComputeEncoder(), nullptr);
    device->DestroyComputeProgram(program);
}

// Without GPU arguments the counts are read back and dispatched from the CPU:
// a 0 in any dimension dispatches nothing and counts past 65535 are refused.
TEST_F(MetalComputeTest, IndirectGroupCountsReadOnTheCPUKeepInsideTheLimits)
{
    GetGraphicsCaps().hasIndirectArguments = false;
    const std::vector<uint8_t> blob = Blob(Kernel(8, 2), 8, 2, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), nullptr});
    ASSERT_NE(program, nullptr);
    const GfxBufferID arguments = ComputeBuffer(16);
    struct Case
    {
        // Both flags are false for a count of 0: it is skipped quietly, while a count that is too
        // large is also logged. 65535 is the largest count that goes through and 65536 the first
        // refused.
        uint32_t groups[3];
        bool dispatched;
        bool refused;
    };
    // Skipped cases first: a dispatch that runs leaves its encoder open.
    const Case cases[] = {
        {{4, 0, 1}, false, false},     {{0, 3, 3}, false, false},         {{2, 2, 0}, false, false},
        {{65536, 1, 1}, false, true},  {{1, 1, 0xFFFFFFFFu}, false, true}, {{65535, 1, 1}, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.groups[0] << " x " << c.groups[1] << " x " << c.groups[2]);
        device->UpdateBufferRange(m_Buffer, c.groups, sizeof(c.groups), 0, kGfxBufferUpdateImmutable);
        LogCapture log;
        device->DispatchComputeProgramIndirect(program, arguments, 0);
        EXPECT_EQ(device->GetContext().GetOpenComputeEncoder() != nullptr, c.dispatched);
        EXPECT_EQ(log.Count("DispatchIndirect: thread group counts"), c.refused ? 1 : 0);
    }
    device->DestroyComputeProgram(program);
}
}  // namespace

namespace
{
// The kernel reads its scale and bias from a constant buffer at slot 1.
std::string ScaledKernel()
{
    // One group of 64 threads fills 64 values, so a single 1 x 1 x 1 dispatch is enough. The
    // result depends on the constants, which shows whose scale and bias the dispatch read.
    return "#pragma stage(compute) computeMain\nlayout(local_size_x = 64) in;\n"
           "layout(set = 0, binding = 0) buffer Values { uint values[]; };\n"
           "layout(set = 0, binding = 1) uniform Params { uint scale; uint bias; };\n"
           "void main() { uint i = gl_GlobalInvocationID.x; values[i] = i * scale + bias; }\n";
}

// Carries a number in a pointer type; it does not point to an object. The number is either a plain
// buffer id or a constant-buffer key, which the callers build with the byte size in the upper 32
// bits. Keeping that upper half needs 64-bit pointers.
ConstantBufferHandle* Handle(uint64_t value)
{
    return reinterpret_cast<ConstantBufferHandle*>(uintptr_t(value));
}

// Constant buffers written from the caller's data and a buffer bound by id
// through the same call; the second dispatch sees the second call's values.
TEST_F(MetalComputeTest, ConstantBuffersCarryTheCallersValuesAndBindBuffersById)
{
    const std::vector<uint8_t> blob = Blob(ScaledKernel(), 64, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Scaled"});
    ASSERT_NE(program, nullptr);
    const GfxBufferID values = ComputeBuffer(64 * 4);
    // The key of an 8-byte constant buffer with the number 77. The same key is used for both
    // cases, so the second call has to replace the values of the first.
    const uint64_t paramsKey = uint64_t(8) << 32 | 77;
    struct Case
    {
        uint32_t scale, bias;
    };
    for (const Case c : {Case{3, 1}, Case{5, 100}})
    {
        device->SetComputeProgram(program);
        // Unused bytes first: the offset picks the values.
        const uint32_t data[4] = {0xDEAD, 0xBEEF, c.scale, c.bias};
        ConstantBufferHandle* const buffers[3] = {Handle(paramsKey), Handle(values), Handle(12345)};
        const uint32_t sizes[3] = {8, 0, 0};
        // Skips the first two words of `data`: 8 bytes on, the kernel finds scale and bias.
        const uint32_t offsets[3] = {8, 0, 0};
        // A plain number is a slot for constants copied from `data`. The top bit says that the
        // handle is the id of a buffer, and the remaining bits give the slot, 0 here. An entry
        // with -1 is skipped; since -1 has the top bit set as well, it has to be told apart before
        // that bit is looked at.
        const int32_t bindPoints[3] = {1, int32_t(0x80000000u), -1};
        device->SetComputeConstantBuffers(3, buffers, sizes, offsets, bindPoints, data);
        device->DispatchComputeProgram(program, 1, 1, 1);
        device->FinishCommands();
        std::vector<uint32_t> out(64);
        device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
        for (uint32_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i * c.scale + c.bias) << "scale " << c.scale << ", value " << i;
    }
    device->DestroyComputeProgram(program);
}

// Constants bound by id whose range the buffer does not hold, or whose id
// names no live buffer, are refused: a later dispatch of the same encoder must
// not read the constants an earlier one bound at the slot instead.
TEST_F(MetalComputeTest, ARefusedConstantRangeLeavesNoEarlierBufferAtTheSlot)
{
    const std::vector<uint8_t> blob = Blob(ScaledKernel(), 64, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Scaled"});
    ASSERT_NE(program, nullptr);
    GfxBuffer* params = ZeroedBuffer(0x10, 4, 8);
    const uint32_t scaleAndBias[2] = {3, 1};
    device->UpdateBufferRange(params, scaleAndBias, sizeof(scaleAndBias), 0, kGfxBufferUpdateImmutable);
    // What a buffer must still hold after a dispatch that had no constants to read.
    const std::vector<uint32_t> untouched(64, 0xEEEEEEEEu);
    std::vector<uint32_t> scaled(64);
    for (uint32_t i = 0; i < scaled.size(); ++i)
        scaled[i] = i * 3 + 1;
    // An id that is reserved but never given a buffer, so looking it up finds nothing.
    const GfxBufferID gone = AllocateGfxBufferID();
    struct Case
    {
        uint32_t offset, size;
        bool live, refused;
    };
    // Each refusal follows a dispatch that bound the buffer.
    const Case cases[] = {{0, 8, true, false}, {0, 8, false, true}, {0, 8, true, false}, {8, 8, true, true},
                          {0, 8, true, false}, {4, 8, true, true},  {0, 8, true, false}, {0, 16, true, true}};
    // One output buffer per case: the results are read only after the last dispatch, and a shared
    // buffer would show just the latest writes.
    GfxBuffer* values[std::size(cases)] = {};
    LogCapture log;
    device->SetComputeProgram(program);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        values[i] = ZeroedBuffer(0x10, 4, 64 * 4);
        device->UpdateBufferRange(values[i], untouched.data(), untouched.size() * 4, 0, kGfxBufferUpdateImmutable);
        ConstantBufferHandle* const buffers[2] = {Handle(values[i]->GetBufferID()), Handle(cases[i].live ? params->GetBufferID() : gone)};
        const uint32_t sizes[2] = {0, cases[i].size};
        const uint32_t offsets[2] = {0, cases[i].offset};
        // The top bit binds both entries by id: the output at slot 0 and the constants at slot 1.
        // Nothing is copied, so the data pointer below is null.
        const int32_t bindPoints[2] = {int32_t(0x80000000u), int32_t(0x80000001u)};
        device->SetComputeConstantBuffers(2, buffers, sizes, offsets, bindPoints, nullptr);
        device->DispatchComputeProgram(program, 1, 1, 1);
    }
    device->FinishCommands();
    // Four cases are refused, but only three have a live buffer with a bad range: 8 + 8, 4 + 8 and
    // 0 + 16 all pass the end of its 8 bytes. The id without a buffer does not log this message.
    EXPECT_EQ(log.Count("do not lie inside"), 3);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(testing::Message() << "offset " << cases[i].offset << ", size " << cases[i].size << (cases[i].live ? "" : ", no buffer"));
        std::vector<uint32_t> out(64);
        device->GetBufferDataById(values[i]->GetBufferID(), out.data(), out.size() * 4, 0);
        EXPECT_EQ(out, cases[i].refused ? untouched : scaled);
    }
    ReleaseGfxBufferID(gone);
    device->DestroyComputeProgram(program);
}

// A buffer the kernel writes whose id names no live buffer (one released
// after it was set) leaves the slot empty: the dispatch must not write into
// the buffer an earlier dispatch of the same encoder bound there.
TEST_F(MetalComputeTest, AWrittenBufferNamingNoLiveBufferLeavesNoEarlierBufferAtTheSlot)
{
    const std::vector<uint8_t> blob = Blob(ScaledKernel(), 64, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Scaled"});
    ASSERT_NE(program, nullptr);
    GfxBuffer* values = ZeroedBuffer(0x10, 4, 64 * 4);
    const GfxBufferID gone = AllocateGfxBufferID();
    std::vector<uint32_t> scaled(64);
    for (uint32_t i = 0; i < scaled.size(); ++i)
        scaled[i] = i * 3 + 1;
    device->SetComputeProgram(program);
    for (const bool counted : {false, true})
    {
        SCOPED_TRACE(counted ? "bound for reading" : "bound as a random write");
        const struct
        {
            GfxBufferID buffer;
            uint32_t scale, bias;
        } dispatches[] = {{values->GetBufferID(), 3, 1}, {gone, 5, 100}};
        // The first dispatch fills the live buffer with 3i + 1. The second uses other constants,
        // so if it still wrote there, value 0 would be 100 instead of 1.
        for (const auto& dispatch : dispatches)
        {
            const ComputeBufferBinding read{dispatch.buffer, 0};
            const ComputeRandomWriteBinding write{dispatch.buffer, 0, 0, 0};
            ComputeResourceBindings bindings;
            // Only one of the two lists is filled in each round, so each way of binding has to
            // empty the slot by itself.
            bindings.buffers = counted ? &read : nullptr;
            bindings.bufferCount = counted ? 1 : 0;
            bindings.randomWrites = counted ? nullptr : &write;
            bindings.randomWriteCount = counted ? 0 : 1;
            device->SetComputeResources(bindings);
            const uint32_t data[2] = {dispatch.scale, dispatch.bias};
            ConstantBufferHandle* const buffers[1] = {Handle(uint64_t(8) << 32 | 77)};
            const uint32_t sizes[1] = {8};
            const uint32_t offsets[1] = {0};
            const int32_t bindPoints[1] = {1};
            device->SetComputeConstantBuffers(1, buffers, sizes, offsets, bindPoints, data);
            device->DispatchComputeProgram(program, 1, 1, 1);
        }
        device->FinishCommands();
        std::vector<uint32_t> out(64);
        device->GetBufferDataById(values->GetBufferID(), out.data(), out.size() * 4, 0);
        EXPECT_EQ(out, scaled);
    }
    ReleaseGfxBufferID(gone);
    device->DestroyComputeProgram(program);
}

// A kernel's hidden counter comes with an entry of its own that names no
// buffer (id 0): the counter the buffer bound at that slot stays there.
TEST_F(MetalComputeTest, AHiddenCountersOwnEntryLeavesTheCounterBound)
{
    const std::vector<uint8_t> blob = Blob(Kernel(64, 1), 64, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Fill"});
    ASSERT_NE(program, nullptr);
    // Slot 0's counter at slot 1.
    static_cast<ComputeProgramMetal*>(program)->counterSlots[0] = 2;
    GfxBuffer* values = ZeroedBuffer(0x10, 4, 64 * 4);
    device->SetComputeProgram(program);
    // Both entries concern slot 1: the first brings its buffer's counter there, and the second
    // names slot 1 with id 0. Handled like an ordinary empty entry, the second would clear the
    // counter just bound.
    const ComputeRandomWriteBinding writes[2] = {{values->GetBufferID(), 0, 0, 0}, {0, 0, 0, 1}};
    ComputeResourceBindings bindings;
    bindings.randomWrites = writes;
    bindings.randomWriteCount = 2;
    device->SetComputeResources(bindings);
    EXPECT_NE(device->GetContext().GetBindingState().GetSlotBuffer(kMetalStageCompute, 1), nullptr);
    device->DestroyComputeProgram(program);
}

// A call whose entries are all skipped leaves the constant-buffer table as it was.
TEST_F(MetalComputeTest, ConstantBuffersWithNothingToRegisterChangeNothing)
{
    MetalBindingState& state = device->GetContext().GetBindingState();
    const uint64_t key = uint64_t(16) << 32 | 5;
    ConstantBufferHandle* const registered[1] = {Handle(key)};
    const uint32_t sizes[1] = {16};
    const uint32_t offsets[1] = {0};
    const int32_t slot[1] = {2};
    const float data[4] = {1, 2, 3, 4};
    device->SetComputeConstantBuffers(1, registered, sizes, offsets, slot, data);
    // The lookup returns an index, or a negative number for a key that is not registered. This one
    // must be found first, or the checks below would prove nothing.
    ASSERT_GE(state.FindConstantBuffer(key), 0);

    const int32_t skipped[1] = {-1};
    // Passes the same key, but with -1 as its slot. The table must not be emptied before it is
    // known that some entry will be registered.
    device->SetComputeConstantBuffers(1, registered, sizes, offsets, skipped, data);
    EXPECT_GE(state.FindConstantBuffer(key), 0) << "only skipped entries";
    device->SetComputeConstantBuffers(0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_GE(state.FindConstantBuffer(key), 0) << "no entries";
}
// Constants bound at a slot past the last buffer slot cannot be bound: they are
// not registered, and those at real slots in the same call still are.
TEST_F(MetalComputeTest, ConstantBuffersPastTheLastBufferSlotAreNotRegistered)
{
    MetalBindingState& state = device->GetContext().GetBindingState();
    struct Case
    {
        int32_t slot;
        bool registered;
    } cases[] = {{0, true}, {30, true}, {31, false}, {1000, false}, {INT32_MAX, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        // The low byte of the slot keeps the keys apart: slots 0, 30, 31, 1000 and INT32_MAX give
        // 100, 130, 131, 332 and 355. No key can be found because of an earlier case, and none
        // equals the fitting entry's 7.
        const uint64_t key = uint64_t(16) << 32 | uint64_t(100 + (c.slot & 0xFF));
        const uint64_t fitting = uint64_t(16) << 32 | 7;
        ConstantBufferHandle* const buffers[2] = {Handle(key), Handle(fitting)};
        const uint32_t sizes[2] = {16, 16};
        const uint32_t offsets[2] = {0, 16};
        // The entry under test comes first, so refusing it must not end the handling of the call:
        // the one for slot 2 still has to be bound. INT32_MAX lacks the top bit and is therefore a
        // slot number, not a binding by id.
        const int32_t bindPoints[2] = {c.slot, 2};
        const float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        device->SetComputeConstantBuffers(2, buffers, sizes, offsets, bindPoints, data);
        EXPECT_EQ(state.FindConstantBuffer(key) >= 0, c.registered);
        ASSERT_GE(state.FindConstantBuffer(fitting), 0);
        EXPECT_NE(state.GetSlotBuffer(kMetalStageCompute, 2), nullptr);
    }
}

// An indirect dispatch runs with every resource bound before it, whether the
// GPU reads its group counts or the device reads them back first: buffers it
// writes, constants and buffers bound by id, and textures.
TEST_F(MetalComputeTest, IndirectDispatchesKeepTheResourcesBoundBeforeThem)
{
    const std::string textureKernel = "#pragma stage(compute) computeMain\nlayout(local_size_x = 64) in;\n"
                                      "layout(set = 0, binding = 0) buffer Values { uint values[]; };\n"
                                      "layout(set = 1, binding = 0) uniform texture2D source;\n"
                                      "layout(set = 2, binding = 0) uniform sampler point;\n"
                                      "void main() {\n"
                                      "    values[gl_GlobalInvocationID.x] = packUnorm4x8(texelFetch(sampler2D(source, point), ivec2(1, 0), 0));\n"
                                      "}\n";
    constexpr uint32_t texel = rgba(10, 20, 30, 255);
    const TextureID textureId = device->CreateTextureID();
    // A texture of 2 x 1 texels. The kernel reads (1, 0), the second one, and the 0 in the first
    // would show a read from the wrong place or an unbound texture.
    RegisterTextureObject(textureId, SharedTexture(2, 1, {0, texel}), device->GetVersionCounter());
    enum Binding
    {
        kWriteBuffer,
        kConstantsAndBufferById,
        kTextureAndWriteBuffer
    };
    struct Case
    {
        const char* what;
        std::string kernel;
        Binding binding;
        // A plain function pointer, so the lambdas in the table may capture nothing. `texel` can
        // be used in one of them because it is a constexpr constant.
        uint32_t (*expected)(uint32_t i);
    };
    const Case cases[] = {
        {"a buffer it writes", Kernel(64, 1), kWriteBuffer, [](uint32_t i) { return i * 3 + 1; }},
        {"constants and a buffer by id", ScaledKernel(), kConstantsAndBufferById, [](uint32_t i) { return i * 5 + 100; }},
        {"a texture it reads", textureKernel, kTextureAndWriteBuffer, [](uint32_t) { return texel; }},
    };
    GfxBuffer* arguments = ZeroedBuffer(0x10, 4, 16);
    // Three group counts and a fourth word that only fills the buffer's 16 bytes.
    const uint32_t groups[4] = {1, 1, 1, 0};
    device->UpdateBufferRange(arguments, groups, sizeof(groups), 0, kGfxBufferUpdateImmutable);
    for (const bool gpuArguments : {true, false})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (gpuArguments ? ", GPU arguments" : ", arguments read on the CPU"));
            // When the CPU reads the counts, the work so far is submitted between binding and
            // dispatch. The dispatch then runs on a new encoder, which has to be given all the
            // bindings again.
            GetGraphicsCaps().hasIndirectArguments = gpuArguments;
            const std::vector<uint8_t> blob = Blob(c.kernel, 64, 1, 1, kComputeBlobNoCounterUpgrade);
            GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), c.what});
            ASSERT_NE(program, nullptr);
            GfxBuffer* values = ZeroedBuffer(0x10, 4, 64 * 4);
            const GfxBufferID valuesId = values->GetDesc().bufferID;
            device->FinishCommands();
            device->SetComputeProgram(program);
            if (c.binding == kConstantsAndBufferById)
            {
                const uint32_t data[2] = {5, 100};
                ConstantBufferHandle* const buffers[2] = {Handle(uint64_t(8) << 32 | 77), Handle(valuesId)};
                const uint32_t sizes[2] = {8, 0};
                const uint32_t offsets[2] = {0, 0};
                const int32_t bindPoints[2] = {1, int32_t(0x80000000u)};
                device->SetComputeConstantBuffers(2, buffers, sizes, offsets, bindPoints, data);
            }
            else
            {
                const ComputeTextureBinding texture{textureId, 0, 0};
                const ComputeRandomWriteBinding write{valuesId, 0, 0, 0};
                ComputeResourceBindings bindings;
                bindings.textures = &texture;
                // The texture entry is always built, but a count of 0 leaves it out for the kernel
                // that has no texture.
                bindings.textureCount = c.binding == kTextureAndWriteBuffer ? 1 : 0;
                bindings.randomWrites = &write;
                bindings.randomWriteCount = 1;
                device->SetComputeResources(bindings);
            }
            device->DispatchComputeProgramIndirect(program, arguments->GetDesc().bufferID, 0);
            device->FinishCommands();
            std::vector<uint32_t> out(64, 0xEEEEEEEE), expected(64);
            device->GetBufferDataById(valuesId, out.data(), out.size() * 4, 0);
            for (uint32_t i = 0; i < expected.size(); ++i)
                expected[i] = c.expected(i);
            EXPECT_EQ(out, expected);
            device->DestroyComputeProgram(program);
        }
    device->DeleteTexture(textureId);
}

// Reading the group counts back submits the work before the dispatch: the
// dispatch's own command buffer is the one whose failure loses its writes,
// those of a buffer it writes and those of a buffer read at a slot with a
// counter (its counter and contents are the GPU's to write).
TEST_F(MetalComputeTest, IndirectDispatchAfterItsCountsAreReadBackLosesItsWritesWhenItsCommandBufferFails)
{
    GetGraphicsCaps().hasIndirectArguments = false;
    const std::vector<uint8_t> blob = Blob(Kernel(64, 1), 64, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxBuffer* arguments = ZeroedBuffer(0x10, 4, 16);
    const uint32_t groups[4] = {1, 1, 1, 0};
    device->UpdateBufferRange(arguments, groups, sizeof(groups), 0, kGfxBufferUpdateImmutable);
    for (const bool counted : {false, true})
    {
        SCOPED_TRACE(counted ? "a buffer read at a slot with a counter" : "a buffer it writes");
        GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Fill"});
        ASSERT_NE(program, nullptr);
        const GfxBufferID values = ZeroedBuffer(0x10, 4, 64 * 4)->GetDesc().bufferID;
        // Gets the setup's work out of the way. The failure armed below lets one submission pass
        // and fails the next, so a leftover one would shift the failure onto the read back.
        device->FinishCommands();
        BindWrittenBuffer(program, values, counted);
        // The read back's submission runs; the dispatch's fails.
        static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1, 1);
        device->DispatchComputeProgramIndirect(program, arguments->GetDesc().bufferID, 0);
        device->FinishCommands();
        // A refused read leaves this array alone, so the pattern must survive. Zeros would mean
        // that the buffer's old contents were handed over as the kernel's output.
        std::vector<uint32_t> out(64, 0xEEEEEEEE);
        device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
        EXPECT_EQ(out, std::vector<uint32_t>(64, 0xEEEEEEEE)) << "the zeros from before are not the kernel's";
        device->DestroyComputeProgram(program);
    }
}

// Chunks of one Metal buffer (as dynamic and scratch buffers are): the buffer
// bound last at a slot is the one the dispatch writes, even when it lies on
// the same Metal buffer as the write buffer it replaced there.
TEST_F(MetalComputeTest, IndirectDispatchesWriteTheChunkBoundLastAtASlot)
{
    const std::vector<uint8_t> blob = Blob(Kernel(64, 1), 64, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxBuffer* arguments = ZeroedBuffer(0x10, 4, 16);
    const uint32_t groups[4] = {1, 1, 1, 0};
    device->UpdateBufferRange(arguments, groups, sizeof(groups), 0, kGfxBufferUpdateImmutable);
    // 512 bytes are two chunks of 256, 64 values each. Shared storage lets the test fill and check
    // them through `words` without a read through the device.
    std::shared_ptr<MTLBuffer> shared = metal->newBufferWithLength(512, MTLResourceStorageModeShared);
    uint32_t* const words = static_cast<uint32_t*>(shared->contents());
    BufferMetal* chunks[2] = {};
    // No size is set in these descriptions: the storage comes from the area each buffer adopts
    // below.
    GfxBufferDesc descs[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        descs[i].bufferID = AllocateGfxBufferID();
        descs[i].target = 0x10;
        descs[i].stride = 4;
        chunks[i] = static_cast<BufferMetal*>(device->CreateBuffer(descs[i]));
        MetalScratchBufferArea area;
        SetAreaFromBuffer(area, shared, shared->contents(), 256 * i, 256, 0);
        chunks[i]->AdoptArea(area);
    }
    std::vector<uint32_t> kernelOutput(64);
    for (uint32_t i = 0; i < 64; ++i)
        kernelOutput[i] = i * 3 + 1;
    for (const bool gpuArguments : {true, false})
    {
        SCOPED_TRACE(gpuArguments ? "GPU arguments" : "arguments read on the CPU");
        GetGraphicsCaps().hasIndirectArguments = gpuArguments;
        GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Fill"});
        ASSERT_NE(program, nullptr);
        // Earlier GPU work has to be done before the CPU writes to the shared memory, or it could
        // still overwrite the pattern.
        device->FinishCommands();
        std::fill(words, words + 128, 0xEEEEEEEEu);
        device->SetComputeProgram(program);
        const ComputeRandomWriteBinding write{descs[0].bufferID, 0, 0, 0};
        ComputeResourceBindings bindings;
        bindings.randomWrites = &write;
        bindings.randomWriteCount = 1;
        device->SetComputeResources(bindings);
        // Puts the second chunk at slot 0, where the first was just bound as a random write. Both
        // chunks have the same Metal buffer, so comparing that object alone would miss the change;
        // the offsets, 0 and 256, tell them apart.
        ConstantBufferHandle* const buffers[1] = {Handle(descs[1].bufferID)};
        const uint32_t sizes[1] = {0};
        const uint32_t offsets[1] = {0};
        const int32_t bindPoints[1] = {int32_t(0x80000000u)};
        device->SetComputeConstantBuffers(1, buffers, sizes, offsets, bindPoints, nullptr);
        device->DispatchComputeProgramIndirect(program, arguments->GetDesc().bufferID, 0);
        device->FinishCommands();
        EXPECT_EQ(std::vector<uint32_t>(words, words + 64), std::vector<uint32_t>(64, 0xEEEEEEEE)) << "the write buffer replaced at its slot";
        // The second chunk starts at byte 256, which is word 64.
        EXPECT_EQ(std::vector<uint32_t>(words + 64, words + 128), kernelOutput) << "the chunk bound at the slot last";
        device->DestroyComputeProgram(program);
    }
    for (int32_t i = 0; i < 2; ++i)
    {
        device->ReleaseBuffer(chunks[i]);
        ReleaseGfxBufferID(descs[i].bufferID);
    }
}

// Resources set after the program's encoder ended (by a render pass), with no
// compute encoder open or the tessellation kernels' one, reach the dispatch's
// own encoder, on every dispatch path.
TEST_F(MetalComputeTest, DispatchesKeepTheResourcesBoundAfterTheProgramsEncoderEnded)
{
    enum Path
    {
        kDirect,
        kGpuArguments,
        kArgumentsReadOnTheCpu
    };
    const struct
    {
        const char* what;
        Path path;
    } cases[] = {
        {"a direct dispatch", kDirect},
        {"an indirect dispatch, GPU arguments", kGpuArguments},
        {"an indirect dispatch, arguments read on the CPU", kArgumentsReadOnTheCpu},
    };
    const std::vector<uint8_t> blob = Blob(Kernel(64, 1), 64, 1, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Fill"});
    ASSERT_NE(program, nullptr);
    GfxBuffer* arguments = ZeroedBuffer(0x10, 4, 16);
    const uint32_t groups[4] = {1, 1, 1, 0};
    device->UpdateBufferRange(arguments, groups, sizeof(groups), 0, kGfxBufferUpdateImmutable);
    std::vector<uint32_t> kernelOutput(64);
    for (uint32_t i = 0; i < 64; ++i)
        kernelOutput[i] = i * 3 + 1;
    MetalContext& context = device->GetContext();
    for (const bool kernelsEncoder : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (kernelsEncoder ? ", the kernels' encoder open" : ", no encoder open"));
            // Only the indirect paths are told apart by this flag. A direct dispatch takes its
            // counts from the call.
            GetGraphicsCaps().hasIndirectArguments = c.path == kGpuArguments;
            const GfxBufferID values = ZeroedBuffer(0x10, 4, 64 * 4)->GetDesc().bufferID;
            device->FinishCommands();
            device->SetComputeProgram(program);
            // Ends the encoder that setting the program opened, as a render pass would. What is
            // bound from here on cannot go onto it and must be kept for the encoder of the
            // dispatch.
            context.EndComputeEncoder();
            if (kernelsEncoder)
            {
                // Opens the other compute encoder, the one for the tessellation kernels. An
                // encoder is then open while the resources are set, but it is not the one the
                // dispatch will use.
                ASSERT_NE(context.GetAsyncComputeEncoder(), nullptr);
            }
            const ComputeRandomWriteBinding write{values, 0, 0, 0};
            ComputeResourceBindings bindings;
            bindings.randomWrites = &write;
            bindings.randomWriteCount = 1;
            device->SetComputeResources(bindings);
            if (c.path == kDirect)
                device->DispatchComputeProgram(program, 1, 1, 1);
            else
                device->DispatchComputeProgramIndirect(program, arguments->GetDesc().bufferID, 0);
            device->FinishCommands();
            std::vector<uint32_t> out(64, 0xEEEEEEEE);
            device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
            EXPECT_EQ(out, kernelOutput);
        }
    device->DestroyComputeProgram(program);
}

// Makes the device refuse its next `count` command buffers. A count of 0 takes back the failures
// not used up yet.
void FailNextCommandBuffers(MTLDevice& metal, uint32_t count) { static_cast<mtlvk::Device&>(metal).context().failNextCommandBuffers(count); }

// A dispatch that finds no command buffer, for its program or for itself,
// writes none of its buffers: their reads are refused instead of handing over
// the bytes from before as the kernel's.
TEST_F(MetalComputeTest, BuffersADispatchWithNoCommandBufferWasToWriteAreRefused)
{
    const struct
    {
        const char* what;
        // How many command buffers in a row are refused. With 1, only setting the program goes
        // without, yet the dispatch must still be given up, as its program and resources were
        // never encoded.
        uint32_t failing;
        bool indirect;
        // Bound for reading at a slot with a counter: the GPU writes it too.
        bool counted;
    } cases[] = {
        {"nothing failing", 0, false, false},
        {"no command buffer for the program", 1, false, false},
        {"none for the program nor the dispatch", 2, false, false},
        {"none for the program nor the indirect dispatch", 2, true, false},
        {"a counted buffer, nothing failing", 0, false, true},
        {"a counted buffer, none for the program nor the dispatch", 2, false, true},
    };
    // The GPU reads the counts here. A read back would submit work of its own between the program
    // and the dispatch, and the failures would fall on other steps.
    GetGraphicsCaps().hasIndirectArguments = true;
    const std::vector<uint8_t> blob = Blob(Kernel(8, 2), 8, 2, 1, kComputeBlobNoCounterUpgrade);
    GfxComputeProgram program = device->CreateComputeProgram({blob.data(), blob.size(), "Fill"});
    ASSERT_NE(program, nullptr);
    GfxBufferDesc desc;
    desc.size = 16;
    desc.target = 0x10;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* arguments = device->CreateBuffer(desc);
    const uint32_t groups[4] = {8, 2, 1, 0};
    device->UpdateBuffer(arguments, groups, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const GfxBufferID values = ComputeBuffer(64 * 4 * 4);
        // Leaves no command buffer open, so setting the program has to ask for a new one and meets
        // the first failure.
        device->FinishCommands();
        FailNextCommandBuffers(*metal, c.failing);
        BindWrittenBuffer(program, values, c.counted);
        LogCapture log;
        if (c.indirect)
            device->DispatchComputeProgramIndirect(program, desc.bufferID, 0);
        else
            device->DispatchComputeProgram(program, 8, 2, 1);
        // Disarmed before the result is read, so that the read is refused because of the lost
        // dispatch and not because it finds no command buffer itself.
        FailNextCommandBuffers(*metal, 0);
        device->FinishCommands();
        std::vector<uint32_t> out(64 * 4, 0xEEEEEEEE);
        device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
        // One value is enough to tell the outcomes apart: 16 from the kernel, zero from the
        // buffer's old contents, or the pattern when the read is refused.
        EXPECT_EQ(out[5], c.failing == 0 ? 5u * 3 + 1 : 0xEEEEEEEEu);
        EXPECT_EQ(log.Contains("a compute dispatch could not be encoded with its resources"), c.failing != 0);
        device->ReleaseBuffer(m_Buffer);
        m_Buffer = nullptr;
    }
    device->ReleaseBuffer(arguments);
    ReleaseGfxBufferID(desc.bufferID);
    device->DestroyComputeProgram(program);
}
}  // namespace
