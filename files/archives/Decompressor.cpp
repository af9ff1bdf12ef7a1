/*
 * Compresses and decompresses single blocks with LZ4 or LZMA. An LZMA block is its encoded
 * properties followed by a raw LZMA1 stream with no container around it, so the decoded size has
 * to come from the caller. CreateDecompressor picks the decoder and CompressBlock the encoder for
 * a compression type. StartRawLzmaDecoder and LzmaEndsAtFullOutput hold the steps at the start and
 * end of LZMA decoding.
 */
#include "files/archives/Decompressor.h"
#include "files/archives/LzmaRawDecoder.h"

#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace
{
// Sizes up to this limit fit the int parameters of the LZ4 calls.
constexpr size_t kMaxBlockBytes = 2147483646;
}

// *dstSize is the room on entry and the bytes produced on success. Producing less than the room
// still counts as success, so a caller who expects an exact size must compare it, as
// ArchiveStorageReader::DecodeBlock does.
bool Lz4Decompressor::Decompress(const void* src, size_t* srcSize, void* dst, size_t* dstSize)
{
    if (*srcSize > kMaxBlockBytes || *dstSize > kMaxBlockBytes)
        return false;
    const int produced = LZ4_decompress_safe(static_cast<const char*>(src), static_cast<char*>(dst), static_cast<int>(*srcSize), static_cast<int>(*dstSize));
    if (produced < 0)
        return false;
    *dstSize = static_cast<size_t>(produced);
    return true;
}

// `properties` must hold kLzmaPropertiesSize bytes. After success the caller owes the stream an
// lzma_end; after a failure it may still be uninitialised and must not be used.
bool StartRawLzmaDecoder(lzma_stream& stream, const uint8_t* properties, size_t outputSize)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, properties, kLzmaPropertiesSize) != LZMA_OK)
        return false;
    lzma_options_lzma* decoded = static_cast<lzma_options_lzma*>(filters[0].options);
    lzma_options_lzma options = *decoded;
    // liblzma allocated the options with malloc, as no allocator was given; the copy on the stack
    // replaces them.
    free(decoded);
    // The dictionary never needs to exceed the output, whatever the stored properties claim.
    const size_t dictionaryLimit = std::max<size_t>(outputSize, LZMA_DICT_SIZE_MIN);
    // A match cannot reach back past the start of the output. A 64 KiB block whose properties ask
    // for a 64 MiB dictionary gets 64 KiB. The cast loses nothing, as the limit is below a 32-bit
    // value here.
    if (options.dict_size > dictionaryLimit)
        options.dict_size = static_cast<uint32_t>(dictionaryLimit);
    filters[0].options = &options;
    stream = LZMA_STREAM_INIT;
    return lzma_raw_decoder(&stream, filters) == LZMA_OK;
}

// Tells leftover input that only closes the stream from input that holds more data, by offering
// room for one extra byte: if that byte gets filled, the destination was too small. It leaves
// next_out pointing at a local, so the stream is fit only for lzma_end afterwards.
bool LzmaEndsAtFullOutput(lzma_stream& stream)
{
    uint8_t extra = 0;
    stream.next_out = &extra;
    stream.avail_out = 1;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && stream.avail_in > 0 && stream.avail_out > 0)
        result = lzma_code(&stream, LZMA_RUN);
    return stream.avail_out == 1 && (result == LZMA_OK || result == LZMA_STREAM_END);
}

bool LzmaDecompressor::Decompress(const void* src, size_t* srcSize, void* dst, size_t* dstSize)
{
    lzma_stream stream;
    if (*srcSize < kLzmaPropertiesSize || !StartRawLzmaDecoder(stream, static_cast<const uint8_t*>(src), *dstSize))
        return false;
    stream.next_in = static_cast<const uint8_t*>(src) + kLzmaPropertiesSize;
    stream.avail_in = *srcSize - kLzmaPropertiesSize;
    stream.next_out = static_cast<uint8_t*>(dst);
    stream.avail_out = *dstSize;
    lzma_ret result = LZMA_OK;
    // Stops when the output is full, the input is spent, the end marker is met or the data is bad.
    while (result == LZMA_OK && stream.avail_out > 0 && stream.avail_in > 0)
        result = lzma_code(&stream, LZMA_RUN);
    // The input is spent but there is still room: one last call collects what the decoder may
    // still hold.
    if (result == LZMA_OK && stream.avail_out > 0)
        result = lzma_code(&stream, LZMA_FINISH);
    // Read before LzmaEndsAtFullOutput, whose extra byte would be counted in total_out.
    const size_t produced = static_cast<size_t>(stream.total_out);
    // The stream may lack an end marker, so LZMA_OK is accepted too; output that falls short shows
    // only in *dstSize.
    bool ok = result == LZMA_OK || result == LZMA_STREAM_END;
    // A destination too small fails, as it does for LZ4.
    if (result == LZMA_OK && stream.avail_out == 0 && stream.avail_in > 0)
        ok = LzmaEndsAtFullOutput(stream);
    *srcSize = kLzmaPropertiesSize + static_cast<size_t>(stream.total_in);
    *dstSize = produced;
    lzma_end(&stream);
    return ok;
}

// Both LZ4 variants share one decoder because they differ only in how hard the encoder searches.
// Uncompressed blocks get null without a log line. The caller owns the result and releases it
// under the same label.
IDecompressor* CreateDecompressor(int compressionType, MemLabelId label)
{
    switch (compressionType)
    {
        case kCompressionNone:
            return nullptr;
        case kCompressionLzma:
            return VISTREL_NEW(LzmaDecompressor, label)();
        case kCompressionLz4:
        case kCompressionLz4HC:
            return VISTREL_NEW(Lz4Decompressor, label)();
        default:
            LogFormat(kLogError, "Decompressing this format (%d) is not supported on this platform.", compressionType);
            return nullptr;
    }
}

static bool CompressLzma(const void* src, size_t size, dynamic_array<uint8_t>& out)
{
    lzma_options_lzma options;
    // Unlike most liblzma calls, this one answers true on failure.
    if (lzma_lzma_preset(&options, 6))
        return false;
    // The encoder's tables grow with the dictionary, which never needs to exceed the block.
    const size_t dictionary = std::max<size_t>(size, LZMA_DICT_SIZE_MIN);
    // Lowered before the properties are encoded, so that they describe the dictionary the encoder
    // really uses.
    if (options.dict_size > dictionary)
        options.dict_size = static_cast<uint32_t>(dictionary);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Leaves room for data that grows: 100 bytes get 100 + 50 + 4096 plus the properties. The
    // buffer is trimmed to the real size at the end.
    out.resize_uninitialized(kLzmaPropertiesSize + size + size / 2 + 4096);
    if (lzma_properties_encode(&filters[0], out.data()) != LZMA_OK)
        return false;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return false;
    stream.next_in = static_cast<const uint8_t*>(src);
    stream.avail_in = size;
    stream.next_out = out.data() + kLzmaPropertiesSize;
    stream.avail_out = out.size() - kLzmaPropertiesSize;
    lzma_ret result = LZMA_OK;
    // If the output room ran out, liblzma would report LZMA_BUF_ERROR once calls stop making
    // progress, so the loop ends and the check below fails the block.
    while (result == LZMA_OK)
        result = lzma_code(&stream, LZMA_FINISH);
    const size_t produced = static_cast<size_t>(stream.total_out);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
        return false;
    out.resize_uninitialized(kLzmaPropertiesSize + produced);
    return true;
}

// Replaces the contents of `out`, which may end up larger than the input; EncodeArchiveBlock then
// stores the block raw. After a failure `out` holds nothing usable.
bool CompressBlock(int compressionType, const void* src, size_t size, dynamic_array<uint8_t>& out)
{
    if (size > kMaxBlockBytes)
        return false;
    switch (compressionType)
    {
        case kCompressionNone:
        {
            const uint8_t* bytes = static_cast<const uint8_t*>(src);
            out.assign(bytes, bytes + size);
            return true;
        }
        case kCompressionLz4:
        case kCompressionLz4HC:
        {
            // With this much room, LZ4 cannot fail for lack of space. For a size beyond LZ4's own
            // limit the bound is 0, and the call below then produces nothing and is treated as a
            // failure.
            const int bound = LZ4_compressBound(static_cast<int>(size));
            out.resize_uninitialized(static_cast<size_t>(bound));
            const int produced = compressionType == kCompressionLz4
                                     ? LZ4_compress_default(static_cast<const char*>(src), reinterpret_cast<char*>(out.data()), static_cast<int>(size), bound)
                                     : LZ4_compress_HC(static_cast<const char*>(src), reinterpret_cast<char*>(out.data()), static_cast<int>(size), bound, LZ4HC_CLEVEL_DEFAULT);
            if (produced <= 0 && size != 0)
                return false;
            out.resize_uninitialized(static_cast<size_t>(produced));
            return true;
        }
        case kCompressionLzma:
            return CompressLzma(src, size, out);
        default:
            return false;
    }
}
