#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "objects/types/ObjectTransfer.h"

// Runs an object's transfer slots over an in-memory byte array.
inline dynamic_array<uint8_t> WriteObject(Object& object, uint32_t flags = 0)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write(flags);
    write.BeginWriting(cacher);
    object.TransferStreamedWrite(write);
    EXPECT_TRUE(write.EndWriting());
    return bytes;
}

// True when the read consumed exactly the bytes without error.
inline bool ReadObject(const dynamic_array<uint8_t>& bytes, Object& object, uint32_t flags = 0)
{
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    StreamedBinaryRead read(flags);
    read.BeginReading(cacher, 0, bytes.size());
    object.TransferStreamedRead(read);
    return !read.HasError() && read.EndReading() == bytes.size();
}

inline void BuildObjectTree(Object& object, TypeTree& tree, uint32_t flags = 0)
{
    TypeTreeBuilder builder(tree, flags);
    object.TransferTypeTree(builder);
}

inline bool SafeReadObject(const dynamic_array<uint8_t>& bytes, const TypeTree& tree, Object& object)
{
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size(), tree);
    object.TransferSafeBinaryRead(read);
    const bool ok = !read.HasError();
    read.EndReading();
    return ok;
}

// "name:type" of every node in tree order, children indented by level.
inline std::vector<std::string> DescribeTree(const TypeTree& tree)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < tree.NodeCount(); ++i)
        lines.push_back(std::string(tree.Node(i).m_Level, ' ') + tree.FieldName(i) + ":" + tree.TypeName(i));
    return lines;
}

// The object's own tree has the stored tree's nodes, meta flags and (when
// asked) byte sizes; returns the object's tree for further checks.
inline TypeTree ExpectTreeMatchesStored(Object& object, const TypeTree& storedTree, bool compareByteSizes = true)
{
    TypeTree tree;
    BuildObjectTree(object, tree);
    EXPECT_EQ(DescribeTree(tree), DescribeTree(storedTree));
    for (size_t i = 0; i < std::min(tree.NodeCount(), storedTree.NodeCount()); ++i)
    {
        EXPECT_EQ(tree.Node(i).m_MetaFlag, storedTree.Node(i).m_MetaFlag) << tree.FieldName(i);
        if (compareByteSizes)
        {
            EXPECT_EQ(tree.Node(i).m_ByteSize, storedTree.Node(i).m_ByteSize) << tree.FieldName(i);
        }
    }
    return tree;
}

// Stores a struct standing for an older or foreign layout of class `className`:
// its streamed bytes and its type tree.
template<class Stored>
dynamic_array<uint8_t> StoreLayout(Stored& stored, const char* className, TypeTree& tree)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    stored.Transfer(write);
    EXPECT_TRUE(write.EndWriting());
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", className, &stored, kNoTransferFlags);
    stored.Transfer(builder);
    builder.EndTransfer();
    return bytes;
}
