/*
 * Compresses an uncompressed image into 4x4 blocks in one call. A table lookup by source and
 * target format picks a gather function instantiated for that pair, which copies out a block's
 * pixels, encodes them and stores the result. Whole blocks are claimed in chunks from an atomic
 * counter, by jobs or, without a job system, by the calling thread; partial edge blocks are done
 * by the caller. Jobs and caller write different blocks but share one record on the caller's
 * stack, so the call has to wait for the fence before returning.
 */
#include "graphics/textures/image/ETCCompression.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/jobs/JobSystem.h"
#include "graphics/textures/image/ETCEncoder.h"

namespace
{
constexpr uint32_t kBlocksPerChunk = 32;

enum class BlockKind
{
    ETC1,
    EACR,
    EACRG,
    ETC2RGB,
    ETC2RGBA8,
};

// One block's pixels in ETC order (n = 4x + y), channels R, G, B, A.
using BlockPixels = uint8_t[16][4];

// Packs a pixel as 0xAARRGGBB; 0x11, 0x22, 0x33 without alpha gives 0x00112233.
uint32_t ColourWord(const uint8_t (&pixel)[4], bool withAlpha)
{
    return (withAlpha ? uint32_t{pixel[3]} << 24 : 0u) | uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2];
}

void StoreLittleEndian(uint8_t* destination, uint64_t block)
{
    for (int32_t i = 0; i < 8; ++i)
        destination[i] = static_cast<uint8_t>(block >> (8 * i));
}

// Writes 8 bytes for the single-half kinds and 16 for EACRG and ETC2RGBA8. EACRG stores red then
// green; ETC2RGBA8 stores alpha, then moves the destination on 8 bytes and falls through to the
// colour half.
template<BlockKind Kind>
void EncodeBlock(const BlockPixels& pixels, uint8_t* destination)
{
    if constexpr (Kind == BlockKind::EACR || Kind == BlockKind::EACRG || Kind == BlockKind::ETC2RGBA8)
    {
        const int32_t first = Kind == BlockKind::ETC2RGBA8 ? 3 : 0;
        uint8_t values[16];
        for (int32_t n = 0; n < 16; ++n)
            values[n] = pixels[n][first];
        StoreLittleEndian(destination, EncodeETC2AlphaBlock(values));
        if constexpr (Kind == BlockKind::EACR)
            return;
        if constexpr (Kind == BlockKind::EACRG)
        {
            for (int32_t n = 0; n < 16; ++n)
                values[n] = pixels[n][1];
            StoreLittleEndian(destination + 8, EncodeETC2AlphaBlock(values));
            return;
        }
        destination += 8;
    }
    if constexpr (Kind == BlockKind::ETC1 || Kind == BlockKind::ETC2RGB || Kind == BlockKind::ETC2RGBA8)
    {
        uint32_t words[16];
        for (int32_t n = 0; n < 16; ++n)
            words[n] = ColourWord(pixels[n], Kind == BlockKind::ETC2RGBA8);
        StoreLittleEndian(destination, Kind == BlockKind::ETC1 ? EncodeETC1Block(words) : EncodeETC2RGBBlock(words));
    }
}

struct CompressionRecord;
using GatherFunc = void (*)(const CompressionRecord& record, uint32_t first, uint32_t count, uint32_t blocksPerRow, bool edge);

// Shared by every job instance of one call.
struct CompressionRecord
{
    GatherFunc gather;
    const uint8_t* source;
    int32_t width, height;
    int32_t sourceRowBytes;
    uint8_t* output;
    uint32_t blockBytes;
    uint32_t outputBlocksPerRow; // ceil(width / 4)
    uint32_t fullBlocksPerRow, fullBlockRows;
    // The one field that changes while jobs run. It counts whole blocks on the full-block grid,
    // not positions in the output.
    std::atomic<uint32_t> nextBlock{0};
};

// Encodes blocks first .. first + count - 1 of a grid `blocksPerRow` wide. Edge blocks
// read the last row or column in place of pixels past the image.
template<int32_t SourceBytes, BlockKind Kind>
void GatherAndEncode(const CompressionRecord& record, uint32_t first, uint32_t count, uint32_t blocksPerRow, bool edge)
{
    // Where the image's last row and column fall inside their block: height 6 gives 1, so in block
    // row 1 the rows y = 2 and 3 read image row 5 again.
    const int32_t lastRowInBlock = (record.height - 1) % 4, lastColumnInBlock = (record.width - 1) % 4;
    for (uint32_t block = first; block < first + count; ++block)
    {
        const int32_t blockRow = static_cast<int32_t>(block / blocksPerRow), blockColumn = static_cast<int32_t>(block % blocksPerRow);
        // Channels the source lacks stay zero, so an R8 source encoded to ETC1 has red only.
        BlockPixels pixels = {};
        for (int32_t x = 0; x < 4; ++x)
        {
            const int32_t column = edge && 4 * blockColumn + x >= record.width ? lastColumnInBlock : x;
            for (int32_t y = 0; y < 4; ++y)
            {
                // The comparison is needed only for edge blocks; whole blocks pass false and keep
                // y as it is.
                const int32_t row = edge && 4 * blockRow + y >= record.height ? lastRowInBlock : y;
                const uint8_t* texel = record.source + static_cast<ptrdiff_t>(4 * blockRow + row) * record.sourceRowBytes +
                                       static_cast<ptrdiff_t>(4 * blockColumn + column) * SourceBytes;
                std::memcpy(pixels[4 * x + y], texel, SourceBytes);
            }
        }
        EncodeBlock<Kind>(pixels, record.output + (static_cast<size_t>(blockRow) * record.outputBlocksPerRow + blockColumn) * record.blockBytes);
    }
}

struct GatherChoice
{
    TextureFormat source, target;
    int32_t sourceBytes;
    uint32_t blockBytes;
    GatherFunc gather;
};

// The third number must equal the template's SourceBytes, since one sets the row pitch and the
// other the step between texels. The fourth must match what EncodeBlock writes for the kind, or
// neighbouring blocks overlap or leave gaps.
constexpr GatherChoice kGathers[] = {
    {63, 34, 1, 8, &GatherAndEncode<1, BlockKind::ETC1>},
    {62, 34, 2, 8, &GatherAndEncode<2, BlockKind::ETC1>},
    {3, 34, 3, 8, &GatherAndEncode<3, BlockKind::ETC1>},
    {4, 34, 4, 8, &GatherAndEncode<4, BlockKind::ETC1>},
    {63, 41, 1, 8, &GatherAndEncode<1, BlockKind::EACR>},
    {62, 43, 2, 16, &GatherAndEncode<2, BlockKind::EACRG>},
    {3, 45, 3, 8, &GatherAndEncode<3, BlockKind::ETC2RGB>},
    {4, 45, 4, 8, &GatherAndEncode<4, BlockKind::ETC2RGB>},
    {4, 47, 4, 16, &GatherAndEncode<4, BlockKind::ETC2RGBA8>},
};

const GatherChoice* FindGather(TextureFormat source, TextureFormat target)
{
    for (const GatherChoice& choice : kGathers)
        if (choice.source == source && choice.target == target)
            return &choice;
    return nullptr;
}

void CompressETCJob(void* userData, uint32_t /*jobIndex*/)
{
    auto& record = *static_cast<CompressionRecord*>(userData);
    const uint32_t total = record.fullBlocksPerRow * record.fullBlockRows;
    // Each fetch_add hands a range to one job only. The counter may end up past the total, which
    // just ends the loop.
    for (uint32_t first = record.nextBlock.fetch_add(kBlocksPerChunk); first < total; first = record.nextBlock.fetch_add(kBlocksPerChunk))
    {
        // Whole blocks are numbered across the full-block grid and stored on the output grid.
        const uint32_t end = std::min(first + kBlocksPerChunk, total);
        for (uint32_t block = first; block < end;)
        {
            const uint32_t row = block / record.fullBlocksPerRow, column = block % record.fullBlocksPerRow;
            // A chunk can span rows, and the output grid may have one more column, so it is cut
            // into runs. With 5 full and 6 output blocks per row, chunk 32 starts at row 6, column
            // 2, which is output block 38, with a run of 3.
            const uint32_t run = std::min(end - block, record.fullBlocksPerRow - column);
            record.gather(record, row * record.outputBlocksPerRow + column, run, record.outputBlocksPerRow, false);
            block += run;
        }
    }
}
} // namespace

bool UseETCCompression()
{
    return true;
}

// Searches the same table as CompressETCImage, so the two agree on which pairs are supported.
bool CanCompressETCImage(TextureFormat sourceFormat, TextureFormat targetFormat)
{
    return FindGather(sourceFormat, targetFormat) != nullptr;
}

void CompressETCImage(int32_t width, int32_t height, const uint8_t* source, TextureFormat sourceFormat, uint8_t* output,
                      TextureFormat targetFormat)
{
    const GatherChoice* choice = FindGather(sourceFormat, targetFormat);
    if (choice == nullptr || width <= 0 || height <= 0)
        return;
    CompressionRecord record;
    record.gather = choice->gather;
    record.source = source;
    record.width = width, record.height = height;
    record.sourceRowBytes = width * choice->sourceBytes;
    record.output = output;
    record.blockBytes = choice->blockBytes;
    record.outputBlocksPerRow = static_cast<uint32_t>((width + 3) / 4);
    record.fullBlocksPerRow = static_cast<uint32_t>(width / 4);
    record.fullBlockRows = static_cast<uint32_t>(height / 4);

    const uint32_t fullBlocks = record.fullBlocksPerRow * record.fullBlockRows;
    JobFence fence;
    const bool parallel = fullBlocks > 0 && IsJobSystemCreated();
    if (parallel)
    {
        // Rounded up: 40 blocks make 2 chunks, so no more than 2 jobs are scheduled however many
        // workers exist.
        const uint32_t chunks = (fullBlocks + kBlocksPerChunk - 1) / kBlocksPerChunk;
        ScheduleParallelJob(fence, &CompressETCJob, &record, std::max(1u, std::min(chunks, GetJobWorkerCount() + 1)), nullptr);
    }
    else if (fullBlocks > 0)
        CompressETCJob(&record, 0);

    // The edge blocks, on this thread meanwhile.
    if (width % 4 != 0 && height >= 4)
    {
        // Only the last output column of the full rows; the bottom-right corner belongs to the
        // bottom row below.
        for (uint32_t row = 0; row < record.fullBlockRows; ++row)
            record.gather(record, row * record.outputBlocksPerRow + record.outputBlocksPerRow - 1, 1, record.outputBlocksPerRow, true);
    }
    // The whole bottom row, corner included. A 22x30 image starts it at block 7 * 6 = 42 and
    // encodes 6 blocks.
    if (height % 4 != 0)
        record.gather(record, record.fullBlockRows * record.outputBlocksPerRow, record.outputBlocksPerRow, record.outputBlocksPerRow, true);

    // The jobs hold a pointer to the local record, so it must outlive them.
    if (parallel)
        WaitForFence(fence);
}
