/*
 * Supplies the data and the round-trip helpers that the serialization tests build on. One
 * templated Transfer per struct lists its fields in stored order, and Write, BuildTree and
 * SafeRead run that same method with a writer, a tree builder or a type-checked reader. Bytes and
 * tree must therefore come from the same struct, while the object SafeRead fills may have another
 * layout. MakeSample gives known values and ExpectSameData compares them field by field.
 */
#pragma once

// Serializable sample types shared by the serialization tests.

#include <gtest/gtest.h>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/Transfer.h"
#include "files/serialization/tests/TestReference.h"

namespace sample
{
struct Inner
{
    DECLARE_SERIALIZE(Inner)
    float weight = 0;
    bool enabled = false;
    dynamic_array<int16_t> values;
};

template<class TransferFunction>
inline void Inner::Transfer(TransferFunction& transfer)
{
    TRANSFER(weight);
    // The float and the bool take 5 bytes, so the flag asks for alignment before the count of
    // values that follows.
    transfer.Transfer(enabled, "enabled", kAlignBytesFlag);
    TRANSFER(values);
}

// The current layout (version 2).
struct Sample
{
    DECLARE_SERIALIZE(Sample)
    core::string m_Name;
    int32_t m_Count = 0;
    float m_Speed = 0;
    uint8_t m_Flag = 0;
    int64_t m_Big = 0;
    dynamic_array<Inner> m_Items;
    dynamic_array<TestReference> m_Refs;
    double m_Added = -1;
    bool m_ConvertedFromV1 = false;
};

template<class TransferFunction>
inline void Sample::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TRANSFER(m_Name);
    TRANSFER(m_Count);
    TRANSFER(m_Speed);
    TRANSFER(m_Flag);
    transfer.Align();
    TRANSFER(m_Big);
    TRANSFER(m_Items);
    TRANSFER(m_Refs);
    TRANSFER(m_Added);
    // Data stored through SampleV1 sets the flag in a type-checked read; a streamed read leaves it
    // false. The flag is not transferred, so it is part of neither the bytes nor the tree.
    if (transfer.IsSafeBinaryRead() && transfer.IsVersionAtMost(1))
        m_ConvertedFromV1 = true;
}

// An older layout: version 1, m_Speed stored as an int, m_Count named m_Number, no m_Added.
struct SampleV1
{
    // Declared under the current struct's name, so that stored data of this layout can be read
    // into Sample.
    DECLARE_SERIALIZE(Sample)
    core::string m_Name;
    int32_t m_Number = 0;
    int32_t m_Speed = 0;
    uint8_t m_Flag = 0;
    int64_t m_Big = 0;
    dynamic_array<Inner> m_Items;
    dynamic_array<TestReference> m_Refs;
};

template<class TransferFunction>
inline void SampleV1::Transfer(TransferFunction& transfer)
{
    // There is no SetVersion call here, and the tests expect such data to satisfy
    // IsVersionAtMost(1) in Sample::Transfer.
    TRANSFER(m_Name);
    TRANSFER(m_Number);
    TRANSFER(m_Speed);
    TRANSFER(m_Flag);
    transfer.Align();
    TRANSFER(m_Big);
    TRANSFER(m_Items);
    TRANSFER(m_Refs);
}

inline Sample MakeSample()
{
    Sample s;
    s.m_Name = "a name that is longer than the in-place capacity";
    s.m_Count = 42;
    s.m_Speed = 2.5f;
    s.m_Flag = 7;
    // Eight different bytes, so a missing or partial byte swap cannot give the same value.
    s.m_Big = 0x0102030405060708LL;
    // Item 0 is weight 0, disabled, values {-50}; item 1 is 0.5, enabled, {-50, 50}; item 2 is 1,
    // disabled, {-50, 50, 150}. The weights are exact in binary, so EXPECT_EQ can compare them.
    for (int i = 0; i < 3; ++i)
    {
        Inner inner;
        inner.weight = 0.5f * static_cast<float>(i);
        inner.enabled = (i & 1) != 0;
        for (int v = 0; v < i + 1; ++v)
            inner.values.push_back(static_cast<int16_t>(v * 100 - 50));
        s.m_Items.push_back(inner);
    }
    s.m_Refs.resize(2);
    s.m_Refs[0].instanceID = 12;
    s.m_Refs[1].instanceID = -8;
    s.m_Added = 3.25;
    return s;
}

// The size assertions return before an index can pass the end of the shorter array, but only from
// this function: the caller carries on. m_ConvertedFromV1 is not compared.
inline void ExpectSameData(const Sample& a, const Sample& b)
{
    EXPECT_STREQ(a.m_Name.c_str(), b.m_Name.c_str());
    EXPECT_EQ(a.m_Count, b.m_Count);
    EXPECT_EQ(a.m_Speed, b.m_Speed);
    EXPECT_EQ(a.m_Flag, b.m_Flag);
    EXPECT_EQ(a.m_Big, b.m_Big);
    ASSERT_EQ(a.m_Items.size(), b.m_Items.size());
    for (size_t i = 0; i < a.m_Items.size(); ++i)
    {
        EXPECT_EQ(a.m_Items[i].weight, b.m_Items[i].weight);
        EXPECT_EQ(a.m_Items[i].enabled, b.m_Items[i].enabled);
        ASSERT_EQ(a.m_Items[i].values.size(), b.m_Items[i].values.size());
        for (size_t v = 0; v < a.m_Items[i].values.size(); ++v)
            EXPECT_EQ(a.m_Items[i].values[v], b.m_Items[i].values[v]);
    }
    ASSERT_EQ(a.m_Refs.size(), b.m_Refs.size());
    for (size_t i = 0; i < a.m_Refs.size(); ++i)
        EXPECT_EQ(a.m_Refs[i].instanceID, b.m_Refs[i].instanceID);
    EXPECT_EQ(a.m_Added, b.m_Added);
}

template<class T>
dynamic_array<uint8_t> Write(T& object, uint32_t flags = 0, size_t blockSize = 4096)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes, blockSize);
    StreamedBinaryWrite write(flags);
    write.BeginWriting(cacher);
    object.Transfer(write);
    EXPECT_TRUE(write.EndWriting());
    return bytes;
}

// The root is named Base because SerializedFile refuses a tree whose root has another name.
template<class T>
void BuildTree(T& object, TypeTree& tree)
{
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", T::GetTypeString(), &object, kNoTransferFlags);
    object.Transfer(builder);
    builder.EndTransfer();
}

// Reads with the type-checked pass; answers whether it finished without error.
template<class T>
bool SafeRead(const dynamic_array<uint8_t>& bytes, const TypeTree& tree, T& object, uint32_t flags = 0)
{
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead read(flags);
    read.BeginReading(cacher, 0, bytes.size(), tree);
    object.Transfer(read);
    // The error state is taken while the pass is still open, before EndReading.
    const bool ok = !read.HasError();
    read.EndReading();
    return ok;
}
}
