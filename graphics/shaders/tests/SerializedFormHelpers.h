#pragma once
// Stored bytes of a shader's parsed form, written by hand, and the three ways
// the records are read back: streamed, type-checked against a stored tree, and
// the tree itself.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/Transfer.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

// Little-endian words and aligned strings, as the stored form lays them out.
struct StoredBytes
{
    dynamic_array<uint8_t> bytes;

    StoredBytes& Byte(uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    StoredBytes& Word(uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        return *this;
    }
    StoredBytes& Float(float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return Word(bits);
    }
    StoredBytes& Align()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        return *this;
    }
    StoredBytes& String(const std::string& text)
    {
        Word(static_cast<uint32_t>(text.size()));
        for (char c : text)
            bytes.push_back(static_cast<uint8_t>(c));
        return Align();
    }
    std::vector<uint8_t> Vector() const { return {bytes.begin(), bytes.end()}; }
};

template<class T>
bool ReadStreamed(const dynamic_array<uint8_t>& bytes, T& value)
{
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    StreamedBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size());
    value.Transfer(read);
    return !read.HasError() && read.EndReading() == bytes.size();
}

// Writes `stored` with its own tree and reads it into `value` by the checked read.
template<class Stored, class T>
void ReadChecked(Stored& stored, const char* typeName, T& value)
{
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, typeName, tree);
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size(), tree);
    value.Transfer(read);
    EXPECT_FALSE(read.HasError());
    read.EndReading();
}

template<class T>
std::vector<uint8_t> WrittenBytes(T& value)
{
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(value, T::GetTypeString(), tree);
    return {bytes.begin(), bytes.end()};
}

// `value` written, read back both ways and written again gives the same bytes.
template<class T>
void ExpectBothReadsKeepEveryField(T& value)
{
    const std::vector<uint8_t> written = WrittenBytes(value);
    dynamic_array<uint8_t> bytes;
    for (uint8_t byte : written)
        bytes.push_back(byte);
    T streamed;
    EXPECT_TRUE(ReadStreamed(bytes, streamed));
    EXPECT_EQ(WrittenBytes(streamed), written);
    T checked;
    ReadChecked(value, T::GetTypeString(), checked);
    EXPECT_EQ(WrittenBytes(checked), written);
}

// The tree's nodes down to `maxLevel` as "<indent>name:type", " A" marking
// the align flag.
template<class T>
std::vector<std::string> TreeLines(T& value, int maxLevel)
{
    TypeTree tree;
    StoreLayout(value, T::GetTypeString(), tree);
    std::vector<std::string> lines;
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        const int level = tree.Node(i).m_Level;
        if (level > maxLevel)
            continue;
        std::string line = std::string(static_cast<size_t>(level), ' ') + tree.FieldName(i) + ":" + tree.TypeName(i);
        if (tree.Node(i).m_MetaFlag & kAlignBytesFlag)
            line += " A";
        lines.push_back(line);
    }
    return lines;
}
