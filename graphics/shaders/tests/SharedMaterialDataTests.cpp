// The material's shared built layer: what a copy keeps, and snapshots seen by
// other holders while the material writes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/SharedMaterialData.h"

namespace
{
// NewData hands out an object with one reference, and each test has to Release every reference it
// holds or the object leaks.
class SharedMaterialDataTest : public testing::Test
{
protected:
    // Runs once ahead of the tests, which build FastPropertyName values from text.
    static void SetUpTestSuite() { InitPropertyNameTable(); }
    static SharedMaterialData* NewData() { return VISTREL_NEW(SharedMaterialData, MemLabelId::Material)(MemLabelId::Material); }
    // The name must already be set as a float, since the index found goes straight to GetFloatAt.
    static float ReadFloat(const SharedMaterialData& data, FastPropertyName name)
    {
        return data.properties.GetFloatAt(data.properties.FindPropertyIndex(name, kShaderPropertyFloat));
    }
};

TEST_F(SharedMaterialDataTest, NewObjectIsEmptyWithOneReference)
{
    SharedMaterialData* data = NewData();
    EXPECT_EQ(data->GetReferenceCount(), 1);
    EXPECT_EQ(data->flags, 0);
    EXPECT_EQ(data->properties.GetFlag(), 1);
    EXPECT_EQ(data->properties.GetPropertyCount(), 0);
    EXPECT_EQ(data->shader, nullptr);
    EXPECT_EQ(data->constantBuffer, nullptr);
    data->Release();
}

// Fills the source with values that differ from a new object's, so a field the copy missed would
// show up as a default.
TEST_F(SharedMaterialDataTest, CopyKeepsBuiltStateButNotTheBatcherSlots)
{
    SharedMaterialData* source = NewData();
    const FastPropertyName glossiness("_Glossiness");
    source->properties.SetFloat(glossiness, 0, 0.25f);
    // Keyword 66 lies past the first 64 bits, so copying a single 64-bit word would lose it.
    source->keywordState.Resize(70);
    source->keywordState.Enable(66);
    source->passState = 7;
    source->stateHash = 11;
    source->keywordHash = 13;
    // All eight low bits are set, so the copy shows which of them kCopiedFlagsMask lets through.
    source->flags = 0xFF;
    source->owner = 42;
    source->disabledPasses.push_back(5);
    // Tags are set in the order 9, 2 but kept sorted by key, which is why {2, 4} is expected at
    // index 0 of the copy.
    source->SetOverrideTag(9, 3);
    source->SetOverrideTag(2, 4);
    source->hasBufferProperty = 1;
    for (int32_t& id : source->srpBatcherTextureIds)
        id = 99;
    // A made-up address that is only compared, never followed. It has to be null again before
    // source is released, so that destroying source finds no buffer there.
    source->constantBuffer = reinterpret_cast<GfxBuffer*>(0x1000);

    SharedMaterialData* copy = VISTREL_NEW(SharedMaterialData, MemLabelId::Material)(*source);
    EXPECT_EQ(copy->GetReferenceCount(), 1);
    EXPECT_EQ(ReadFloat(*copy, glossiness), 0.25f);
    EXPECT_TRUE(copy->keywordState == source->keywordState);
    EXPECT_EQ(copy->passState, 7);
    EXPECT_EQ(copy->stateHash, 11u);
    EXPECT_EQ(copy->keywordHash, 13u);
    EXPECT_EQ(copy->flags, SharedMaterialData::kCopiedFlagsMask);
    EXPECT_EQ(copy->owner, 42);
    ASSERT_EQ(copy->disabledPasses.size(), 1u);
    EXPECT_EQ(copy->disabledPasses[0], 5);
    ASSERT_EQ(copy->overrideTags.size(), 2u);
    EXPECT_EQ(copy->overrideTags[0], (SharedMaterialData::OverrideTag{2, 4}));
    EXPECT_EQ(copy->FindOverrideTag(9)->second, 3);
    EXPECT_EQ(copy->hasBufferProperty, 1);
    for (int32_t id : copy->srpBatcherTextureIds)
        EXPECT_EQ(id, 0);
    EXPECT_EQ(copy->constantBuffer, nullptr);

    source->constantBuffer = nullptr;
    source->Release();
    copy->Release();
}

TEST_F(SharedMaterialDataTest, UnshareWritesInPlaceOnlyForTheSoleHolder)
{
    SharedMaterialData* data = NewData();
    SharedMaterialData* before = data;
    // With a count of 1 the pointer stays the same, so the holder goes on writing to its own
    // object.
    SharedMaterialData::Unshare(data);
    EXPECT_EQ(data, before);

    before->Retain(); // a renderer's reference
    // With a count of 2, Unshare points data at a new copy and gives up its reference to the old
    // object: before drops from 2 to 1 and the copy starts at 1.
    SharedMaterialData::Unshare(data);
    EXPECT_NE(data, before);
    EXPECT_EQ(before->GetReferenceCount(), 1);
    EXPECT_EQ(data->GetReferenceCount(), 1);
    data->Release();
    before->Release();
}

// A reader thread keeps its reference to the snapshot while the main thread
// changes the material copy-on-write many times: the reader always sees the
// values of its snapshot, never a half-written or freed one.
TEST_F(SharedMaterialDataTest, ReaderThreadSeesItsSnapshotWhileTheMaterialWrites)
{
    const FastPropertyName value("_SnapshotValue");
    const FastPropertyName other("_SnapshotOther");
    SharedMaterialData* material = NewData();
    material->properties.SetFloat(value, 0, 1.0f);
    material->properties.SetFloat(other, 0, -1.0f);

    // The reader's reference is taken before the thread starts, so the first Unshare already sees
    // two holders and must copy.
    material->Retain();
    SharedMaterialData* snapshot = material;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        // The reader goes on until it is stopped and has made at least 1000 reads, so the test
        // checks something even if the writer finishes first.
        while (!stop.load() || reads.load() < 1000)
        {
            // Mismatches are counted here and asserted on the main thread after the join.
            if (ReadFloat(*snapshot, value) != 1.0f || ReadFloat(*snapshot, other) != -1.0f)
                mismatches.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    SharedMaterialData* renderer = nullptr;
    for (int i = 0; i < 2000; ++i)
    {
        // This copies on every turn: at i = 0 the snapshot shares the object, and from then on the
        // renderer's reference does.
        SharedMaterialData::Unshare(material);
        // The values run from 2 to 2001 and from -2 to -2001, never 1 or -1, so any write reaching
        // the snapshot would count as a mismatch.
        material->properties.SetFloat(value, 0, static_cast<float>(i + 2));
        material->properties.SetFloat(other, 0, static_cast<float>(-i - 2));
        // A renderer takes the new state until the next change.
        if (renderer != nullptr)
            renderer->Release();
        renderer = material;
        renderer->Retain();
    }
    renderer->Release();
    // The material lets go of its reference; the snapshot lives on for the reader.
    material->Release();
    // The reader is stopped only after the material and the renderer have let go, so it also runs
    // while those objects are released.
    stop.store(true);
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Only the reference taken for the reader is left, which the last Release gives up.
    EXPECT_EQ(snapshot->GetReferenceCount(), 1);
    EXPECT_EQ(ReadFloat(*snapshot, value), 1.0f);
    snapshot->Release();
}
} // namespace
