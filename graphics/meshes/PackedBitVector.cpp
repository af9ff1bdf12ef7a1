/*
 * Packs floats, unsigned integers and quaternions into byte arrays at a fixed number of bits per
 * item, and unpacks them again. All formats go through BitWriter and BitReader, which share one
 * layout: lowest bits first, with no padding between items. The pack methods fill in the item
 * count and, for floats and integers, the bit size and range that unpacking depends on. IsSound
 * tells whether the data is long enough for those fields, which the unpack methods take as given.
 */
#include "graphics/meshes/PackedBitVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The array must already have its final size and be zeroed, because Append only ORs bits in and
// never grows it.
class BitWriter
{
public:
    explicit BitWriter(dynamic_array<uint8_t>& bytes) : m_Bytes(bytes) {}
    void Append(uint32_t value, uint32_t bits)
    {
        for (uint32_t written = 0; written < bits;)
        {
            const uint32_t bitInByte = m_Position & 7;
            // A step stops at the byte boundary: 10 bits starting at bit 6 go out as 2 bits, then
            // 8. As take is at most 8, the mask shift stays in range.
            const uint32_t take = std::min(8 - bitInByte, bits - written);
            const uint32_t part = (value >> written) & ((1u << take) - 1);
            m_Bytes[m_Position >> 3] |= static_cast<uint8_t>(part << bitInByte);
            m_Position += take;
            written += take;
        }
    }

private:
    dynamic_array<uint8_t>& m_Bytes;
    uint64_t m_Position = 0;
};

class BitReader
{
public:
    BitReader(const dynamic_array<uint8_t>& bytes, uint64_t position) : m_Bytes(bytes), m_Position(position) {}
    uint32_t Read(uint32_t bits)
    {
        uint32_t value = 0;
        for (uint32_t read = 0; read < bits;)
        {
            const uint32_t bitInByte = m_Position & 7;
            const uint32_t take = std::min(8 - bitInByte, bits - read);
            const uint32_t part = (m_Bytes[m_Position >> 3] >> bitInByte) & ((1u << take) - 1);
            value |= part << read;
            m_Position += take;
            read += take;
        }
        return value;
    }

private:
    const dynamic_array<uint8_t>& m_Bytes;
    // 64 bits wide, since an item index times its bit size can exceed 32 bits.
    uint64_t m_Position;
};

uint64_t BytesFor(uint64_t bits) { return (bits + 7) / 8; }

void ResizeZeroed(dynamic_array<uint8_t>& bytes, uint64_t size)
{
    // Clearing first leaves no bytes of an earlier pack for the writer to OR into.
    bytes.clear();
    bytes.resize_initialized(static_cast<size_t>(size), 0);
}

// Shifting a 32-bit value by 32 is undefined, so full width is handled apart.
uint32_t MaxValue(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

template<typename T>
void PackIntegers(PackedBitVectorInt& vector, const T* values, uint32_t count)
{
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        largest = std::max<uint32_t>(largest, values[i]);
    vector.m_NumItems = count;
    vector.m_BitSize = 0;
    // Finds the smallest width that holds the largest value: 5 needs 3 bits, as 5 >> 3 is 0. If
    // all values are zero, the width is 0 and no data is stored.
    while (vector.m_BitSize < 32 && (largest >> vector.m_BitSize) != 0)
        ++vector.m_BitSize;
    ResizeZeroed(vector.m_Data, BytesFor(uint64_t(count) * vector.m_BitSize));
    BitWriter writer(vector.m_Data);
    for (uint32_t i = 0; i < count && vector.m_BitSize != 0; ++i)
        writer.Append(values[i], vector.m_BitSize);
}
} // namespace

// Stores each item as a fraction of the range between the smallest and largest value. chunkStride
// is the distance in bytes between chunk starts.
void PackedBitVectorFloat::PackFloats(const float* data, uint32_t itemCountInChunk, uint32_t chunkStride, uint32_t chunkCount, int32_t bitSize,
                                      bool adjustBitSize)
{
    const auto item = [&](uint32_t chunk, uint32_t i) {
        float value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(data) + uint64_t(chunk) * chunkStride + 4 * i, 4);
        return value;
    };
    m_NumItems = 0;
    m_Range = m_Start = 0.0f;
    m_BitSize = 0;
    m_Data.clear();
    if (chunkCount == 0)
        return;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    for (uint32_t chunk = 0; chunk < chunkCount; ++chunk)
        for (uint32_t i = 0; i < itemCountInChunk; ++i)
            low = std::min(low, item(chunk, i)), high = std::max(high, item(chunk, i));
    m_Range = high - low;
    if (m_Range > 0.0f && adjustBitSize)
    {
        // An infinite range (an infinity, or values too far apart) takes every bit; its log2 cannot be cast.
        const float extraBits = std::ceil(std::log2(m_Range));
        // Here bitSize acts as the precision for a range of 1, and wider ranges get more bits: a
        // range of 10 turns 12 into 16. Ranges below 1 take none away.
        bitSize += extraBits < float(kMaxBitSize) ? std::max(0, static_cast<int32_t>(extraBits)) : kMaxBitSize;
    }
    // Equal values need no bits, because m_Start alone restores them.
    m_BitSize = low == high ? 0 : static_cast<uint8_t>(std::min<int32_t>(bitSize, kMaxBitSize));
    m_Start = low;
    m_NumItems = itemCountInChunk * chunkCount;
    ResizeZeroed(m_Data, BytesFor(uint64_t(m_BitSize) * m_NumItems));
    if (m_BitSize == 0)
        return;
    const float inverseRange = m_Range > 0.0f ? 1.0f / m_Range : 0.0f;
    const uint32_t maximum = MaxValue(m_BitSize);
    BitWriter writer(m_Data);
    for (uint32_t chunk = 0; chunk < chunkCount; ++chunk)
        for (uint32_t i = 0; i < itemCountInChunk; ++i)
        {
            const float t = ClampToUnit((item(chunk, i) - m_Start) * inverseRange);
            // With a range of 0 to 4 and 8 bits, 1 gives 63.75 + 0.5, stored as 64 and unpacked as
            // about 1.004. The min matters at 25 bits, where float(maximum) rounds up to 2^25:
            // without it, a t of 1 would lose its top bit and be stored as 0.
            const uint32_t q = std::min(static_cast<uint32_t>(t * float(maximum) + 0.5f), maximum);
            writer.Append(q, m_BitSize);
        }
}

void PackedBitVectorFloat::UnpackFloats(float* destination, uint32_t itemCountInChunk, uint32_t chunkStride, uint32_t startItem,
                                        int32_t chunkCount) const
{
    // A double holds every 32-bit q exactly, which a float cannot.
    double scale = m_Range;
    if (m_BitSize != 0)
        scale /= double(MaxValue(m_BitSize));
    // A negative chunkCount means all whole chunks: 10 items in chunks of 3 give 3 chunks, leaving
    // the last item out.
    const uint32_t chunks = chunkCount < 0 ? (itemCountInChunk != 0 ? m_NumItems / itemCountInChunk : 0) : uint32_t(chunkCount);
    BitReader reader(m_Data, uint64_t(startItem) * m_BitSize);
    auto* out = reinterpret_cast<uint8_t*>(destination);
    for (uint32_t chunk = 0; chunk < chunks; ++chunk, out += chunkStride)
        for (uint32_t i = 0; i < itemCountInChunk; ++i)
        {
            const uint32_t q = m_BitSize != 0 ? reader.Read(m_BitSize) : 0;
            const float value = static_cast<float>(scale * q + m_Start);
            std::memcpy(out + 4 * i, &value, 4);
        }
}

bool PackedBitVectorFloat::IsSound() const
{
    return m_BitSize <= kMaxBitSize && m_Data.size() >= BytesFor(uint64_t(m_BitSize) * m_NumItems);
}

void PackedBitVectorInt::PackInts(const uint32_t* values, uint32_t count) { PackIntegers(*this, values, count); }
void PackedBitVectorInt::PackInts(const uint16_t* values, uint32_t count) { PackIntegers(*this, values, count); }

void PackedBitVectorInt::UnpackInts(uint32_t* destination) const { UnpackInts(destination, 0, m_NumItems); }

void PackedBitVectorInt::UnpackInts(uint32_t* destination, uint32_t startItem, uint32_t count) const
{
    // Items have no padding, so item 3 at 10 bits starts at bit 30.
    BitReader reader(m_Data, uint64_t(startItem) * m_BitSize);
    for (uint32_t i = 0; i < count; ++i)
        destination[i] = m_BitSize != 0 ? reader.Read(m_BitSize) : 0;
}

bool PackedBitVectorInt::IsSound() const { return m_BitSize <= kMaxBitSize && m_Data.size() >= BytesFor(uint64_t(m_BitSize) * m_NumItems); }

// Expects unit quaternions, since the component with the largest magnitude is dropped and later
// rebuilt from the unit length. Each takes 3 + 9 + 10 + 10 = 32 bits, hence four bytes.
void PackedBitVectorQuat::PackQuats(const float* quaternions, uint32_t count)
{
    m_NumItems = count;
    ResizeZeroed(m_Data, uint64_t(count) * 4);
    BitWriter writer(m_Data);
    for (uint32_t n = 0; n < count; ++n)
    {
        const float* q = quaternions + 4 * n;
        uint32_t largest = 0;
        for (uint32_t i = 1; i < 4; ++i)
        {
            if (std::fabs(q[i]) > std::fabs(q[largest]))
                largest = i;
        }
        // For y, z and w only -0.0 and above count as positive (NaN does not).
        const bool negative = largest == 0 ? q[0] < 0.0f : !(q[largest] >= 0.0f);
        // The low two bits hold the index of the dropped component and the third its sign: a
        // negative z gives 2 | 4 = 6.
        writer.Append(largest | (negative ? 4u : 0u), 3);
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (i == largest)
                continue;
            // The component after the dropped one, wrapping from w to x, gets 9 bits. UnpackQuats
            // must use the same rule and order.
            const uint32_t bits = i == (largest + 1) % 4 ? 9 : 10;
            const float t = ClampToUnit((q[i] + 1.0f) * 0.5f);
            // The cast truncates: 0 in 10 bits becomes 511, which unpacks to about -0.001.
            writer.Append(static_cast<uint32_t>(t * float(MaxValue(bits))), bits);
        }
    }
}

void PackedBitVectorQuat::UnpackQuats(float* destination) const
{
    BitReader reader(m_Data, 0);
    for (uint32_t n = 0; n < m_NumItems; ++n)
    {
        float* q = destination + 4 * n;
        const uint32_t code = reader.Read(3);
        const uint32_t largest = code & 3;
        float sum = 0.0f;
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (i == largest)
                continue;
            const uint32_t bits = i == (largest + 1) % 4 ? 9 : 10;
            q[i] = static_cast<float>(reader.Read(bits) / (double(MaxValue(bits)) * 0.5) - 1.0);
            sum += q[i] * q[i];
        }
        // Quantization can push the sum of squares slightly above 1, and the max keeps the square
        // root from giving NaN.
        const float remaining = std::sqrt(std::max(0.0f, 1.0f - sum));
        q[largest] = (code & 4) != 0 ? -remaining : remaining;
    }
}

bool PackedBitVectorQuat::IsSound() const { return m_Data.size() >= uint64_t(m_NumItems) * 4; }
