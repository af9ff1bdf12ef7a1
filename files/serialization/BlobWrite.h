#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/strings/DynamicArray.h"

// Writes records into one contiguous, relocatable blob: records refer to each
// other by offset pointers (a signed 64-bit distance from the pointer field to
// its target, 0 for null), so the blob stays valid wherever it is copied whole.
// Each record is written into a frame pushed at the end of the output; a
// pointer's target is pushed after its owner, so every target lies behind its field.
class BlobWrite
{
public:
    static constexpr size_t kOffsetPtrSize = 8;

    // With `shareIdenticalData`, a target equal to one written before is not kept twice.
    explicit BlobWrite(dynamic_array<uint8_t>& output, bool shareIdenticalData = false);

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

    // Writes an offset pointer at the cursor (aligned to 8): the distance to
    // where the next pushed frame of that alignment starts, or 0 when null.
    // Answers the field's position, which ReduceCopy takes.
    size_t WritePtr(bool nonNull, size_t targetAlignment);

    // After a pointer's target was pushed, written and popped: when sharing is
    // on and an identical copy lies earlier at the same alignment, points the
    // field there and drops the new copy.
    void ReduceCopy(size_t fieldPosition, size_t targetStart, size_t targetAlignment);

private:
    struct Frame
    {
        size_t start;
        size_t cursor;
    };

    size_t AlignCursor(size_t alignment);

    dynamic_array<uint8_t>& m_Output;
    dynamic_array<Frame> m_Frames;
    bool m_ShareIdenticalData;
};

// Measures a record the way BlobWrite lays it out, without its pointers' targets.
class BlobSize
{
public:
    template<class T>
    void Add() { AddField(sizeof(T), sizeof(T)); }
    void AddPtr() { AddField(BlobWrite::kOffsetPtrSize, BlobWrite::kOffsetPtrSize); }
    void AddField(size_t width, size_t alignment);
    // The record's size, rounded up to its alignment.
    size_t Finish(size_t recordAlignment) const;

private:
    size_t m_Size = 0;
};
