#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "core/log/Console.h"
#include "files/serialization/ElementsWithoutBytes.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/Transfer.h"
#include "files/serialization/tests/TestReference.h"

// A class with every kind of field, read from fuzzed data by the fuzz targets.
struct FuzzElement
{
    DECLARE_SERIALIZE(FuzzElement)
    float weight = 0;
    core::string label;
    dynamic_array<uint16_t> values;
};

template<class TransferFunction>
void FuzzElement::Transfer(TransferFunction& transfer)
{
    TRANSFER(weight);
    TRANSFER(label);
    TRANSFER(values);
}

// A class with no fields: its elements take no stored bytes, so their counts
// are held to the read's allowance rather than to the bytes left.
struct FuzzMark
{
    DECLARE_SERIALIZE(FuzzMark)
};

template<class TransferFunction>
void FuzzMark::Transfer(TransferFunction&)
{
}

// Rows of marks: each row takes its count's four bytes, its marks none.
struct FuzzMarkRow
{
    DECLARE_SERIALIZE(FuzzMarkRow)
    dynamic_array<FuzzMark> marks;
};

template<class TransferFunction>
void FuzzMarkRow::Transfer(TransferFunction& transfer)
{
    TRANSFER(marks);
}

struct FuzzSample
{
    DECLARE_SERIALIZE(FuzzSample)
    core::string m_Name;
    int32_t m_Count = 0;
    double m_Speed = 0;
    uint8_t m_Flag = 0;
    dynamic_array<FuzzElement> m_Items;
    dynamic_array<TestReference> m_Refs;
    dynamic_array<dynamic_array<int32_t>> m_Nested;
    dynamic_array<FuzzMark> m_Marks;
    dynamic_array<FuzzMarkRow> m_MarkRows;
    // The typeless blob's size as the read reported it.
    uint32_t m_BlobSize = 0;

    // Marks made by a read, counted by what was allocated for them.
    size_t MarksHeld() const
    {
        size_t held = m_Marks.capacity();
        for (const FuzzMarkRow& row : m_MarkRows)
            held += row.marks.capacity();
        return held;
    }
};

template<class TransferFunction>
void FuzzSample::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TRANSFER(m_Name);
    TRANSFER(m_Count);
    TRANSFER(m_Speed);
    TRANSFER(m_Flag);
    transfer.Align();
    TRANSFER(m_Items);
    TRANSFER(m_Refs);
    TRANSFER(m_Nested);
    TRANSFER(m_Marks);
    TRANSFER(m_MarkRows);
    transfer.TransferTypeless(&m_BlobSize, "m_Blob");
    // The whole reported size is read, into storage made as the bytes arrive: a
    // source claiming bytes it cannot deliver costs what it delivered.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead> || std::is_same_v<TransferFunction, StreamedBinaryRead>)
    {
        dynamic_array<uint8_t> blob;
        transfer.TransferTypelessData(m_BlobSize, blob);
    }
}

// Elements without bytes cost memory only: however the counts are forged, one
// read makes no more of them than its allowance.
inline void ExpectMarksWithinAllowance(const FuzzSample& sample, size_t objectSize)
{
    if (sample.MarksHeld() > std::max<size_t>(objectSize, ElementsWithoutBytes::kLeastAllowance))
        __builtin_trap();
    // A typeless blob is bytes of the object: no forged count makes it larger.
    if (sample.m_BlobSize > objectSize)
        __builtin_trap();
}

// Reads every object of a parsed serialized file both ways.
inline void ReadEveryObject(const SerializedFile& file)
{
    for (size_t i = 0; i < file.ObjectCount(); ++i)
    {
        const int64_t pathID = file.Object(i).pathID;
        const size_t objectSize = file.Object(i).byteSize;
        SafeBinaryRead safe;
        if (file.BeginSafeRead(pathID, safe))
        {
            FuzzSample sample;
            sample.Transfer(safe);
            safe.EndReading();
            ExpectMarksWithinAllowance(sample, objectSize);
        }
        StreamedBinaryRead streamed;
        if (file.BeginStreamedRead(pathID, streamed))
        {
            FuzzSample sample;
            sample.Transfer(streamed);
            streamed.EndReading();
            ExpectMarksWithinAllowance(sample, objectSize);
        }
    }
}
