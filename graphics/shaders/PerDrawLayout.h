#pragma once
// The layout of a subshader's "ZerozaPerDraw" buffer: which per-draw blocks its
// programs declare and where. The check collects every program's per-draw
// properties and either yields the layout or a reason code with the name that
// caused it.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "graphics/shaders/BuiltinBatchingNames.h"

struct GpuProgramValueEntry;

// Reasons the check gives; the batching analysis adds codes of its own.
enum PerDrawLayoutReason : int32_t
{
    kPerDrawLayoutOK = 0,
    kPerDrawTooFewColumns = 3,
    kPerDrawFullMisaligned = 4,
    kPerDrawHalfMisaligned = 5,
    kPerDrawPastBufferEnd = 6,
    kPerDrawBlockOverlap = 7,
    kPerDrawBufferSizeMismatch = 8,
    kPerDrawBadValueType = 13,
    kPerDrawNotHalfCapable = 17,
    kPerDrawMixedPrecision = 18,
    kPerDrawNotInTable = 22,
};

struct PerDrawLayout
{
    uint32_t blockMask = 0;
    int32_t bufferSize = -1;
    int32_t blockOffsets[kPerDrawBlockCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t blockSizes[kPerDrawBlockCount] = {};
    bool halfPrecision = false;

    void Init() { *this = PerDrawLayout{}; }
    // The largest end of the blocks in the mask; 0 when none.
    int32_t GetDataSize(uint32_t mask) const;
};

class PerDrawLayoutCheck
{
public:
    explicit PerDrawLayoutCheck(MemLabelId label);
    PerDrawLayoutCheck(const PerDrawLayoutCheck&) = delete;
    PerDrawLayoutCheck& operator=(const PerDrawLayoutCheck&) = delete;

    // For each program's "ZerozaPerDraw" buffer, before its properties.
    void BeginBuffer(int32_t byteSize);
    void AddProperty(const GpuProgramValueEntry& property);
    // After all programs.
    void Finish();
    // Only meaningful when the reason is 0.
    void StoreLayout(PerDrawLayout& layout) const;

    int32_t GetReason() const { return m_Reason; }
    const core::string& GetOffendingName() const { return m_Name; }
    // Codes of the caller's own checks share the field.
    void SetReason(int32_t reason, const char* name);

private:
    // Bytes [start, end) that one property claimed for its block. Ranges of
    // different blocks never overlap; where ranges of one block do, a byte
    // belongs to the entry of the range recorded first. The declared buffer
    // size comes from the shader's data, so nothing here grows with it.
    struct OwnedRange
    {
        int64_t start;
        int64_t end;
        int32_t block;
        int32_t entry;
    };
    // The first byte in [start, end) owned by a block other than this one; end when none.
    int64_t FirstForeignByte(int32_t block, int64_t start, int64_t end) const;

    uint32_t m_BlockMask = 0;
    int32_t m_Reason = kPerDrawLayoutOK;
    core::string m_Name;
    int32_t m_BufferSize = 0;
    int32_t m_HalfCount = 0;
    int32_t m_FullCount = 0;
    dynamic_array<OwnedRange> m_Ranges{MemLabelId::TempAlloc};
    int32_t m_BlockOffsets[kPerDrawBlockCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t m_BlockSizes[kPerDrawBlockCount] = {};
};
