#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/strings/DynamicArray.h"

// How wide a blob's offset pointers are: 8 bytes for the running platform, 4 for 32-bit targets.
enum class BlobOffsetWidth : uint8_t
{
    k64Bit = 8,
    k32Bit = 4,
};

// Writes records into one contiguous, relocatable blob: records refer to each
// other by offset pointers (a signed distance from the pointer field to its
// target, 0 for null), so the blob stays valid wherever it is copied whole.
// Each record is written into a frame pushed at the end of the output; a
// pointer's target is pushed after its owner, so every target lies behind its field.
class BlobWrite
{
public:
    // With `shareIdenticalData`, a target equal to one written before is not kept twice.
    explicit BlobWrite(dynamic_array<uint8_t>& output, bool shareIdenticalData = false, BlobOffsetWidth offsetWidth = BlobOffsetWidth::k64Bit);

    size_t OffsetPtrSize() const { return static_cast<size_t>(m_OffsetWidth); }

    // Opens a frame of `size` zero bytes at the output's end rounded up to `alignment`.
    void Push(size_t size, size_t alignment);
    void Pop();
    // Where the current frame begins in the output.
    size_t FrameStart() const { return m_Frames.back().start; }

    // Writes a scalar at the frame's cursor aligned to its size.
    template<class T>
    void Write(const T& value)
    {
        const size_t at = AlignCursor(sizeof(T));
        std::memcpy(m_Output.data() + at, &value, sizeof(T));
        m_Frames.back().cursor = at + sizeof(T) - m_Frames.back().start;
    }

    // Writes an offset pointer at the cursor (aligned to its width): the distance to
    // where the next pushed frame of that alignment starts, or 0 when null.
    // Answers the field's position, which ReduceCopy takes.
    size_t WritePtr(bool nonNull, size_t targetAlignment);

    // After a pointer's target was pushed, written and popped: when sharing is
    // on and an identical copy lies earlier at the same alignment, points the
    // field there and drops the new copy. A target holding a pointer that leads
    // out of it is kept: an identical copy elsewhere would lead elsewhere.
    void ReduceCopy(size_t fieldPosition, size_t targetStart, size_t targetAlignment);

private:
    struct Frame
    {
        size_t start;
        size_t end;
        size_t cursor;
    };

    size_t AlignCursor(size_t alignment);
    void StoreOffset(size_t fieldPosition, int64_t offset);
    int64_t LoadOffset(size_t fieldPosition) const;
    // Whether a pointer written in [start, end of output) leads out of that range.
    bool PointsOutside(size_t start) const;
    // Whether [start, start + length) meets a frame still open, whose bytes may yet change.
    bool MeetsOpenFrame(size_t start, size_t length) const;

    dynamic_array<uint8_t>& m_Output;
    dynamic_array<Frame> m_Frames;
    // The non-null pointer fields, kept while sharing is on.
    dynamic_array<size_t> m_PointerFields;
    bool m_ShareIdenticalData;
    BlobOffsetWidth m_OffsetWidth;
};

// Measures a record the way BlobWrite lays it out, without its pointers' targets.
class BlobSize
{
public:
    explicit BlobSize(BlobOffsetWidth offsetWidth = BlobOffsetWidth::k64Bit) : m_OffsetWidth(offsetWidth) {}

    template<class T>
    void Add() { AddField(sizeof(T), sizeof(T)); }
    void AddPtr() { AddField(static_cast<size_t>(m_OffsetWidth), static_cast<size_t>(m_OffsetWidth)); }
    void AddField(size_t width, size_t alignment);
    // The record's size, rounded up to its alignment.
    size_t Finish(size_t recordAlignment) const;

private:
    BlobOffsetWidth m_OffsetWidth;
    size_t m_Size = 0;
};
