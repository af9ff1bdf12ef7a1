/*
 * Decodes one block at a time from stored bytes handed over in pieces, writing into a buffer it
 * never frees. Begin resets the state and refuses sizes that cannot belong together; Feed then
 * counts the bytes in m_Fed and copies, gathers or decodes them by compression. m_Pending holds
 * the whole stored block for LZ4 but just the property bytes for LZMA. Errors go through Fail,
 * whose flag makes later Feed calls fail until the next Begin.
 */
#include "files/archives/StreamedBlockDecoder.h"

#include <algorithm>
#include <cstring>
#include <lz4.h>

#include "files/archives/Decompressor.h"
#include "files/archives/LzmaRawDecoder.h"

struct StreamedBlockDecoder::LzmaState
{
    lzma_stream stream;
};

StreamedBlockDecoder::StreamedBlockDecoder() : m_Pending(MemLabelId::File)
{
}

StreamedBlockDecoder::~StreamedBlockDecoder()
{
    EndLzma();
}

// Callable with no decoder running: the cleared pointer keeps a stream from being ended twice when
// Fail or a finished block is followed by Begin or the destructor.
void StreamedBlockDecoder::EndLzma()
{
    if (m_Lzma == nullptr)
        return;
    lzma_end(&m_Lzma->stream);
    delete m_Lzma;
    m_Lzma = nullptr;
}

bool StreamedBlockDecoder::Fail()
{
    m_Failed = true;
    EndLzma();
    return false;
}

bool StreamedBlockDecoder::Begin(int compression, uint32_t storedSize, void* destination, uint32_t uncompressedSize)
{
    // A block abandoned halfway may still own a decoder.
    EndLzma();
    m_Compression = compression;
    m_StoredSize = storedSize;
    m_UncompressedSize = uncompressedSize;
    m_Destination = static_cast<uint8_t*>(destination);
    m_Fed = 0;
    m_Produced = 0;
    m_Failed = false;
    m_Pending.clear();
    // Feed takes any compression it does not name as LZMA.
    if (compression < kCompressionNone || compression > kCompressionLz4HC)
        return Fail();
    if (compression == kCompressionNone && storedSize != uncompressedSize)
        return Fail();
    // Fewer bytes than the properties are no LZMA data, as whole-block decoding finds.
    if (compression == kCompressionLzma && storedSize != 0 && storedSize < kLzmaPropertiesSize)
        return Fail();
    // LZ4 bytes are held until the block is in: no more than any LZ4 block of this size takes.
    if ((compression == kCompressionLz4 || compression == kCompressionLz4HC) &&
        (uncompressedSize > LZ4_MAX_INPUT_SIZE || storedSize > static_cast<uint32_t>(LZ4_compressBound(static_cast<int>(uncompressedSize)))))
        return Fail();
    return true;
}

bool StreamedBlockDecoder::Feed(const void* data, size_t size)
{
    // m_Fed never passes m_StoredSize, so the subtraction cannot wrap: with 90 of 100 bytes fed, a
    // piece of 10 passes and one of 11 fails.
    if (m_Failed || size > m_StoredSize - m_Fed)
        return Fail();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    m_Fed += size;
    switch (m_Compression)
    {
        case kCompressionNone:
            std::memcpy(m_Destination + m_Produced, in, size);
            m_Produced += size;
            return true;
        case kCompressionLz4:
        case kCompressionLz4HC:
        {
            const size_t at = m_Pending.size();
            m_Pending.resize_uninitialized(at + size);
            std::memcpy(m_Pending.data() + at, in, size);
            if (m_Fed < m_StoredSize)
                return true;
            const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(m_Pending.data()), reinterpret_cast<char*>(m_Destination),
                                                     static_cast<int>(m_Pending.size()), static_cast<int>(m_UncompressedSize));
            m_Pending.clear();
            // LZ4 errors are negative, so this one test catches damage as well as a block that
            // decodes short.
            if (produced != static_cast<int>(m_UncompressedSize))
                return Fail();
            m_Produced = m_UncompressedSize;
            return true;
        }
        default:
            break;
    }
    // LZMA: the properties first, then the coded data as it comes.
    if (m_Lzma == nullptr)
    {
        // Properties may be split: fed 3 bytes at a time, the first call takes 3 and returns, the
        // second takes 2 and leaves 1 for the decoder.
        const size_t take = std::min(size, kLzmaPropertiesSize - m_Pending.size());
        const size_t at = m_Pending.size();
        m_Pending.resize_uninitialized(at + take);
        std::memcpy(m_Pending.data() + at, in, take);
        in += take;
        size -= take;
        if (m_Pending.size() < kLzmaPropertiesSize)
            return true;
        m_Lzma = new LzmaState;
        if (!StartRawLzmaDecoder(m_Lzma->stream, m_Pending.data(), m_UncompressedSize))
        {
            // Deleted before Fail, whose EndLzma would otherwise call lzma_end on a stream that
            // did not start.
            delete m_Lzma;
            m_Lzma = nullptr;
            return Fail();
        }
    }
    lzma_stream& stream = m_Lzma->stream;
    stream.next_in = in;
    stream.avail_in = size;
    stream.next_out = m_Destination + m_Produced;
    stream.avail_out = m_UncompressedSize - m_Produced;
    lzma_ret result = LZMA_OK;
    // Runs only with both input and room, since liblzma answers repeated calls without progress
    // with LZMA_BUF_ERROR, which would fail a good block.
    while (result == LZMA_OK && stream.avail_in > 0 && stream.avail_out > 0)
        result = lzma_code(&stream, LZMA_RUN);
    if (result != LZMA_OK && result != LZMA_STREAM_END)
        return Fail();
    m_Produced = m_UncompressedSize - stream.avail_out;
    // Input left with the output full is either the coder's last bytes or data
    // past the declared size: decoding it tells which, piece by piece.
    if (stream.avail_out == 0 && stream.avail_in > 0 && !LzmaEndsAtFullOutput(stream))
        return Fail();
    if (m_Fed == m_StoredSize && m_Produced == m_UncompressedSize)
        EndLzma();
    return true;
}
