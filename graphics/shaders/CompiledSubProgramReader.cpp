/*
 * Decodes one compiled sub-program entry from a byte range into a SerializedSubProgram.
 * ReadCompiledSubProgram allocates the record and lets EntryReader go through the entry in stored
 * order: version and program type, keywords, code, vertex bindings, constant blocks, then
 * resources. The reads go through an EntryCursor that checks the remaining bytes first, and a
 * failure at any stage discards the whole record. The version decides which optional parts are
 * present, so a wrong version test would misplace everything after it. Counts from the data limit
 * loops, but memory is reserved only for what the remaining bytes could hold.
 */
#include "graphics/shaders/CompiledSubProgramReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"

namespace
{
constexpr uint32_t kOldestVersion = 201609010;
// Entries from this version through the next constant, both included, carry a second keyword list.
constexpr uint32_t kSecondKeywordListFirst = 201806140;
constexpr uint32_t kSecondKeywordListLast = 202012089;
constexpr uint32_t kLastVersionWithoutStructs = 201703279;
constexpr uint32_t kLastVersionWithoutTextureWordC = 201708219;
constexpr uint32_t kLastVersionWithPackedTextureWordB = 201802149;

// The least bytes each record of the entry takes, which bounds what a count
// read from the data may reserve.
constexpr size_t kMinBlockBytes = 12;
// A name's length word and six data words: 4 + 24 bytes.
constexpr size_t kMinMemberBytes = 28;
constexpr size_t kMinStructBytes = 24;
constexpr uint32_t kTextureKind = 0;
constexpr uint32_t kConstantBufferKind = 1;
constexpr uint32_t kBufferKind = 2;
constexpr uint32_t kRandomWriteKind = 3;
constexpr uint32_t kSamplerKind = 4;
// All 24 bits of a packed sampler index set: the texture has no sampler, recorded as -1.
constexpr uint32_t kNoSampler = 0xFFFFFF;
constexpr uint32_t kMaxShapeCount = 0xFF;

// Puts the word together byte by byte, low byte first, so the data may lie at any alignment and
// the host's byte order does not matter.
uint32_t LoadWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. Widening before the addition keeps
// lengths near the 32-bit limit from wrapping where size_t has 64 bits.
size_t PaddedLength(uint32_t length) { return (size_t(length) + 3) & ~size_t(3); }

// A bounded read position. A Word, Text or Skip that does not fit returns false and leaves the
// position alone; Words may have consumed some words before it fails.
class EntryCursor
{
public:
    EntryCursor(const uint8_t* begin, const uint8_t* end) : m_At(begin), m_End(end) {}

    bool Word(uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        value = LoadWord(m_At);
        m_At += 4;
        return true;
    }
    bool Words(uint32_t* values, int count)
    {
        for (int i = 0; i < count; ++i)
            if (!Word(values[i]))
                return false;
        return true;
    }
    bool Text(core::string& text) { return ReadBlobString(m_At, m_End, text); }
    bool Skip(size_t bytes)
    {
        if (bytes > Remaining())
            return false;
        m_At += bytes;
        return true;
    }
    size_t Remaining() const { return size_t(m_End - m_At); }
    // Borrowed from the entry's bytes, so it is valid only while the caller keeps them.
    const uint8_t* Position() const { return m_At; }
    // How many of `count` records of at least `recordBytes` bytes can still follow.
    size_t Bound(uint32_t count, size_t recordBytes) const { return std::min<size_t>(count, Remaining() / recordBytes); }

private:
    const uint8_t* m_At;
    const uint8_t* m_End;
};

// Reads a single entry: the cursor, the version and the structure map are state of that one pass,
// and Read is meant to be called once.
class EntryReader
{
public:
    EntryReader(const uint8_t* begin, const uint8_t* end, SerializedSubProgram& record, const LocalKeywordSpace& space)
        : m_Begin(begin), m_Cursor(begin, end), m_Record(record), m_Space(space)
    {
    }

    // The calls follow the layout of the data and cannot be reordered. The 16 bytes after the
    // program type are stepped over without being used.
    bool Read(uint32_t& codeOffset)
    {
        uint32_t programType = 0;
        if (!m_Cursor.Word(m_Version) || m_Version < kOldestVersion || !m_Cursor.Word(programType) || !m_Cursor.Skip(16))
            return false;
        m_Record.m_GpuProgramType = int32_t(programType);
        // Has to come before the keywords, because the indices enabled there belong to this space.
        m_Record.m_KeywordState.Rebind(&m_Space);
        if (!ReadKeywords())
            return false;
        // The second list goes into the same keyword state as the first.
        if (m_Version >= kSecondKeywordListFirst && m_Version <= kSecondKeywordListLast && !ReadKeywords())
            return false;
        return ReadCode(codeOffset) && ReadBindings() && ReadBlocks() && ReadResources();
    }

private:
    bool ReadKeywords()
    {
        uint32_t count = 0;
        if (!m_Cursor.Word(count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!m_Cursor.Text(m_Name))
                return false;
            const uint16_t index = m_Space.FindKeyword(core::string_ref(m_Name.c_str(), m_Name.size()));
            // A keyword this space does not know is dropped, but its text has been consumed, so
            // the next one still lines up.
            if (index != kInvalidLocalKeyword)
                m_Record.m_KeywordState.Enable(index);
        }
        return true;
    }

    bool ReadCode(uint32_t& codeOffset)
    {
        uint32_t length = 0;
        // The length is checked before the copy, which would otherwise read past the end.
        if (!m_Cursor.Word(length) || length > m_Cursor.Remaining())
            return false;
        codeOffset = uint32_t(m_Cursor.Position() - m_Begin);
        m_Record.m_Code.assign(m_Cursor.Position(), m_Cursor.Position() + length);
        // The padding is skipped but not copied: a length of 10 stores 10 bytes and moves 12. If
        // the padding is cut off, the read fails.
        return m_Cursor.Skip(PaddedLength(length));
    }

    bool ReadBindings()
    {
        uint32_t sourceMapBits = 0;
        uint32_t count = 0;
        if (!m_Cursor.Word(sourceMapBits) || !m_Cursor.Word(count))
            return false;
        ParserBindChannels& channels = m_Record.m_Channels;
        // Each pair takes 8 bytes, so with 80 bytes left a count of a million reserves room for
        // only 10.
        channels.m_Channels.reserve(m_Cursor.Bound(count, 8));
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t pair[2];
            // An impossible channel makes the whole entry unreadable.
            if (!m_Cursor.Words(pair, 2) || !channels.Bind(int32_t(pair[0]), int32_t(pair[1])))
                return false;
        }
        // The stored bits are added to those already in the map rather than replacing them.
        channels.m_SourceMap |= int32_t(sourceMapBits);
        return true;
    }

    // Block 0 is special: its name and size are read but not used, and its members go into the
    // record's own parameters because no constant buffer exists yet. Blocks from 1 on each add a
    // constant buffer, and what follows belongs to the last one added.
    bool ReadBlocks()
    {
        uint32_t count = 0;
        if (!m_Cursor.Word(count))
            return false;
        // With a count of 0 the subtraction below would wrap to a huge number.
        if (count >= 1)
            m_Record.m_Parameters.m_ConstantBuffers.reserve(m_Cursor.Bound(count - 1, kMinBlockBytes));
        for (uint32_t block = 0; block < count; ++block)
        {
            uint32_t size = 0;
            if (!m_Cursor.Text(m_Name) || !m_Cursor.Word(size))
                return false;
            if (block >= 1)
            {
                m_Record.AddConstantBuffer(m_Name.c_str(), int32_t(size));
                // The map holds positions within the last buffer, which mean nothing for the new
                // one.
                m_FirstStructOfName.clear();
            }
            // Members of the block itself come first, with no prefix. Structures follow only in
            // entries newer than kLastVersionWithoutStructs; looking for them in older ones would
            // take the next block's bytes for a count.
            if (!ReadMembers(core::string_ref()) || (m_Version > kLastVersionWithoutStructs && !ReadStructs()))
                return false;
        }
        return true;
    }

    bool ReadStructs()
    {
        uint32_t count = 0;
        if (!m_Cursor.Word(count))
            return false;
        if (!m_Record.m_Parameters.m_ConstantBuffers.empty())
            m_Record.m_Parameters.m_ConstantBuffers.back().m_StructParams.reserve(m_Cursor.Bound(count, kMinStructBytes));
        // Kept apart from m_Name, which ReadMembers overwrites while this name is still in use as
        // its prefix.
        core::string structName;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t words[3]; // index, arraySize, structSize
            if (!m_Cursor.Text(structName) || !m_Cursor.Words(words, 3))
                return false;
            m_Record.AddStructParam(structName.c_str(), int32_t(words[0]), int32_t(words[1]), int32_t(words[2]));
            AlignedVector<ConstantBuffer>& buffers = m_Record.m_Parameters.m_ConstantBuffers;
            // Stores a position instead of a pointer, since the list may move as it grows. emplace
            // keeps the first entry when a name repeats, so members of a later structure with the
            // same name join the first.
            if (!buffers.empty())
                m_FirstStructOfName.emplace(structName.c_str(), uint32_t(buffers.back().m_StructParams.size() - 1));
            if (!ReadMembers(core::string_ref(structName.c_str(), structName.size())))
                return false;
        }
        return true;
    }

    // Members of a structure arrive with names relative to it, and join it as "struct.member".
    bool ReadMembers(core::string_ref structName)
    {
        uint32_t count = 0;
        if (!m_Cursor.Word(count))
            return false;
        ReserveVectors(m_Cursor.Bound(count, kMinMemberBytes));
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t words[6]; // type, rows, columns, isMatrix, arraySize, index
            if (!m_Cursor.Text(m_Name) || !m_Cursor.Words(words, 6))
                return false;
            core::string fullName;
            if (!structName.empty())
                (fullName += structName) += ".";
            fullName += core::string_ref(m_Name.c_str(), m_Name.size());
            const int32_t type = int32_t(words[0]), arraySize = int32_t(words[4]), index = int32_t(words[5]);
            // The record keeps a vector's columns or a matrix's rows in a byte: a larger count would read as another.
            if ((words[3] == 0 ? words[2] : words[1]) > kMaxShapeCount)
                return false;
            // Points into fullName, so that string has to live until the member has been added.
            core::string_ref memberName(fullName.c_str());
            // For "light.color" with a known structure "light" this returns that structure and
            // shortens memberName to "color". With no match it returns null and the full name
            // stays.
            StructParameter* owner = FindStruct(memberName);
            // A vector is described by its columns and a matrix by its rows; the other count is
            // read but not passed on.
            if (words[3] == 0)
                m_Record.AddVectorMember(owner, memberName, index, arraySize, type, int32_t(words[2]));
            else
                m_Record.AddMatrixMember(owner, memberName, index, arraySize, type, int32_t(words[1]));
        }
        return true;
    }

    // The structure the record's FindStructForMember would name, found by name
    // rather than by a walk: a buffer may declare any number of structures.
    // On success `name` becomes the member's name within it.
    StructParameter* FindStruct(core::string_ref& name)
    {
        const size_t dot = name.find('.');
        AlignedVector<ConstantBuffer>& buffers = m_Record.m_Parameters.m_ConstantBuffers;
        if (dot == core::string_ref::npos || buffers.empty())
            return nullptr;
        const auto found = m_FirstStructOfName.find(std::string(name.data(), dot));
        if (found == m_FirstStructOfName.end())
            return nullptr;
        // Cuts only the front, so the shortened name still ends at the string's terminating zero.
        name = name.substr(dot + 1);
        return &buffers.back().m_StructParams[found->second];
    }

    void ReserveVectors(size_t count)
    {
        AlignedVector<ConstantBuffer>& buffers = m_Record.m_Parameters.m_ConstantBuffers;
        // Members read before the first constant buffer go to the record's own list, later ones to
        // the last buffer's.
        AlignedVector<VectorParameter>& list = buffers.empty() ? m_Record.m_Parameters.m_VectorParams : buffers.back().m_VectorParams;
        // Growing by each call's count alone would copy the list once per
        // structure: many small structures made the read quadratic.
        const size_t wanted = list.size() + count;
        // With 10 of 10 places used and one more member to come, this reserves 20 rather than 11.
        if (wanted > list.capacity())
            list.reserve(std::max(wanted, list.capacity() * 2));
    }

    bool ReadResources()
    {
        uint32_t count = 0;
        if (!m_Cursor.Word(count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t words[3]; // kind, a, b
            if (!m_Cursor.Text(m_Name) || !m_Cursor.Words(words, 3))
                return false;
            if (!AddResource(words[0], words[1], words[2]))
                return false;
        }
        return true;
    }

    // The meaning of a and b depends on the kind; a texture may also read a third word from the
    // cursor.
    bool AddResource(uint32_t kind, uint32_t a, uint32_t b)
    {
        const char* name = m_Name.c_str();
        switch (kind)
        {
        case kTextureKind:
            return AddTexture(name, a, b);
        case kConstantBufferKind:
            m_Record.AddConstantBufferBinding(name, int32_t(a));
            return true;
        case kBufferKind:
            // The last argument is at least 1: a stored 0, or a value that is negative as a signed
            // number, becomes 1.
            m_Record.AddBufferParam(name, int32_t(a), int32_t(b) >= 1 ? int32_t(b) : 1);
            return true;
        case kRandomWriteKind:
            m_Record.AddUAVParam(name, int32_t(a), int32_t(b));
            return true;
        case kSamplerKind:
            // The words are passed in the opposite order here, and the name is not used.
            m_Record.AddSampler(b, int32_t(a));
            return true;
        default:
            // An unknown kind is ignored without failing; its name and words have been consumed,
            // so the next record is still found.
            return true;
        }
    }

    bool AddTexture(const char* name, uint32_t a, uint32_t b)
    {
        // The oldest entries have no third word. Reading one would take the first word of the next
        // record and shift all that follows.
        if (m_Version <= kLastVersionWithoutTextureWordC)
        {
            AddPackedTexture(name, a, b, false);
            return true;
        }
        uint32_t c = 0;
        if (!m_Cursor.Word(c))
            return false;
        // Up to this version the third word is just a multisample flag. Later, bit 0 is the flag
        // and bits 1 to 7 are the dimension, and b is the whole sampler index: c = 5 means
        // multisampled with dimension 2.
        if (m_Version <= kLastVersionWithPackedTextureWordB)
            AddPackedTexture(name, a, b, c != 0);
        else
            m_Record.AddTextureParam(name, int32_t(a), int32_t(b), (c & 1) != 0, int32_t((c >> 1) & 0x7F));
        return true;
    }

    // Older entries pack the sampler index into the upper 24 bits and the dimension into the low byte.
    void AddPackedTexture(const char* name, uint32_t a, uint32_t b, bool multisampled)
    {
        // For b = 0x302 the sampler is 3 and the dimension 2; for 0xFFFFFF02 the sampler is -1 and
        // the dimension again 2.
        const uint32_t sampler = b >> 8;
        m_Record.AddTextureParam(name, int32_t(a), sampler == kNoSampler ? -1 : int32_t(sampler), multisampled, int32_t(b & 0xFF));
    }

    const uint8_t* m_Begin;
    EntryCursor m_Cursor;
    SerializedSubProgram& m_Record;
    const LocalKeywordSpace& m_Space;
    uint32_t m_Version = 0;
    // A buffer reused for one name after another, so its text has to be used before the next read.
    core::string m_Name;
    // The first structure of each name in the last constant buffer.
    std::unordered_map<std::string, uint32_t> m_FirstStructOfName;
};
} // namespace

// Reads the type from the second word without decoding the rest. The result is 0 for a null, too
// short or too old entry, so 0 cannot be told apart from a stored type of 0.
uint32_t PeekCompiledProgramType(const uint8_t* begin, const uint8_t* end)
{
    if (begin == nullptr || end - begin < 8 || LoadWord(begin) < kOldestVersion)
        return 0;
    return LoadWord(begin + 4);
}

// Reads a length word, that many bytes and the padding to 4. A length of 5 moves the cursor 12
// bytes. Cursor and text change only on success.
bool ReadBlobString(const uint8_t*& cursor, const uint8_t* end, core::string& text)
{
    if (end - cursor < 4)
        return false;
    const uint32_t length = LoadWord(cursor);
    const size_t padded = PaddedLength(length);
    // Subtracting on this side cannot wrap, since at least 4 bytes are known to remain; adding 4
    // to a huge length could.
    if (padded > size_t(end - cursor) - 4)
        return false;
    text = core::string_ref(reinterpret_cast<const char*>(cursor + 4), length);
    cursor += 4 + padded;
    return true;
}

// The caller owns the returned record and frees it through DestroyCompiledSubProgram with the same
// label. On failure the partly filled record is destroyed and null returned, though codeOffset may
// already have been written if the code was read before the failure.
SerializedSubProgram* ReadCompiledSubProgram(const uint8_t* begin, const uint8_t* end, uint32_t& codeOffset,
                                             const LocalKeywordSpace& keywordSpace, MemLabelId label)
{
    SerializedSubProgram* record = VISTREL_NEW(SerializedSubProgram, label)();
    if (begin != nullptr && begin <= end && EntryReader(begin, end, *record, keywordSpace).Read(codeOffset))
        return record;
    DestroyCompiledSubProgram(record, label);
    return nullptr;
}

void DestroyCompiledSubProgram(SerializedSubProgram* record, MemLabelId label)
{
    if (record != nullptr)
        VISTREL_DELETE(record, label);
}
