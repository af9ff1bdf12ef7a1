// The fuzzed sample's own reads: whatever a forged file claims, a read holds
// about the bytes that arrived.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/tests/FirstBlockOnlySource.h"
#include "sdk/tests/HeapWatch.h"


// A blob claimed past the delivered bytes fails the read, which holds about what
// arrived rather than the claim.
TEST(FuzzSample, BlobsPastTheDeliveredBytesHoldNoMoreThanWasRead)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    FuzzSample sample;
    sample.m_Name = "claims a blob";
    dynamic_array<uint8_t> bytes;
    {
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite write;
        write.BeginWriting(cacher);
        sample.Transfer(write);
        ASSERT_TRUE(write.EndWriting());
    }
    TypeTree tree;
    {
        TypeTreeBuilder builder(tree);
        builder.BeginTransfer("Base", FuzzSample::GetTypeString(), &sample, kNoTransferFlags);
        sample.Transfer(builder);
        builder.EndTransfer();
    }
    // The blob's count is stored last, its bytes after it.
    const uint32_t claimed = 256u << 20;
    ASSERT_GE(bytes.size(), 4u);
    std::memcpy(bytes.data() + bytes.size() - 4, &claimed, 4);
    const size_t length = bytes.size() + claimed;
    for (const bool checked : {false, true})
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        FirstBlockOnlySource source(bytes, length);
        FuzzSample read;
        ASSERT_TRUE(HeapWatch::Start());
        bool failed = false;
        if (checked)
        {
            SafeBinaryRead safe;
            safe.BeginReading(source, 0, length, tree);
            read.Transfer(safe);
            failed = safe.HasError();
            safe.EndReading();
        }
        else
        {
            StreamedBinaryRead streamed;
            streamed.BeginReading(source, 0, length);
            read.Transfer(streamed);
            failed = streamed.HasError();
            streamed.EndReading();
        }
        HeapWatch::Stop();
        EXPECT_TRUE(failed);
        EXPECT_EQ(read.m_BlobSize, claimed);
        EXPECT_EQ(read.m_Name, sample.m_Name);
        EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
    }
}
