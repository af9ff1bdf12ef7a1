// Instance data of batch renderer group draws, from hand-made batch records:
// the instancing-buffer layout, both buffer kinds and the once-only messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/context/srpbatcher/BatchInstanceData.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"

namespace
{
// Builds one member of a hand-made instancing buffer. The name goes through FastPropertyName, so
// the tests call InitPropertyNameTable before using this.
InstancingBufferMember Member(const char* name, int32_t offset, int32_t rows, int32_t columns, bool array = false)
{
    InstancingBufferMember member;
    member.name = FastPropertyName(name);
    member.offset = offset;
    member.rows = rows;
    member.columns = columns;
    member.array = array;
    return member;
}

// The two transform matrices at offsets 0 and 64 come back as flags and not as properties, so
// seven members leave five properties.
TEST(BatchInstanceLayout, MembersGivePropertyKindsAndMatrixFlags)
{
    InitPropertyNameTable();
    const InstancingBufferMember members[] = {
        Member("zeroza_ObjectToWorldArray", 0, 4, 4),  Member("zeroza_WorldToObjectArray", 64, 4, 4), Member("_Scalar", 128, 1, 1),
        Member("_Scalars", 132, 1, 1, true),           Member("_Matrix", 144, 4, 4),                   Member("_Tint", 208, 1, 4),
        Member("_Tints", 224, 1, 4, true),
    };
    InstancingBufferDescription buffer{InstancingBufferDescription::kPerInstanceArrays, 240, members, 7};
    // Starts at a value the reader would not produce, so a stride left unwritten fails the check.
    int32_t stride = -1;
    dynamic_array<InstancedProperty> properties(MemLabelId::TempAlloc);
    EXPECT_EQ(ReadInstancingBuffer(buffer, stride, properties), kInstancingObjectToWorld | kInstancingWorldToObject);
    EXPECT_EQ(stride, 240);
    // The top three bits hold the kind and the rest the byte offset: 0 scalar, 1 vector, 2 matrix,
    // 3 scalar array, 4 vector array. `_Scalars` at 132 is 0x60000000 | 0x84 = 0x60000084.
    const uint32_t expected[] = {0x00000000u | 128, 0x60000000u | 132, 0x40000000u | 144, 0x20000000u | 208, 0x80000000u | 224};
    ASSERT_EQ(properties.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(properties[i].packed, expected[i]) << i;
}

// The last case shows that a world-to-object matrix earns its flag by position as well as by name:
// at offset 0 it gives no flag and is listed as one ordinary property.
TEST(BatchInstanceLayout, UnusableBuffersAndMisplacedMatrices)
{
    InitPropertyNameTable();
    struct Case
    {
        const char* what;
        int32_t layoutKind;
        InstancingBufferMember member;
        uint32_t flags;
        size_t properties;
    };
    const Case cases[] = {
        {"not a per-instance array buffer", 0, Member("zeroza_ObjectToWorldArray", 0, 4, 4), kInstancingUnusable, 0},
        {"three-component vector", 1, Member("_Dir", 0, 1, 3), kInstancingUnusable, 0},
        {"world-to-object elsewhere is a plain matrix", 1, Member("zeroza_WorldToObjectArray", 0, 4, 4), 0, 1},
    };
    for (const Case& c : cases)
    {
        // Points at the case's own member as an array of one, which is fine while the case table
        // lives.
        InstancingBufferDescription buffer{c.layoutKind, 64, &c.member, 1};
        int32_t stride = -1;
        dynamic_array<InstancedProperty> properties(MemLabelId::TempAlloc);
        EXPECT_EQ(ReadInstancingBuffer(buffer, stride, properties), c.flags) << c.what;
        EXPECT_EQ(properties.size(), c.properties) << c.what;
        // The stride does not follow the unusable flag: the three-component vector case still
        // reports 64, and only the refused layout kind gives 0.
        EXPECT_EQ(stride, c.layoutKind == 1 ? 64 : 0) << c.what;
    }
}

class BatchInstanceBufferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitPropertyNameTable();
        // Once-only messages are remembered across tests in the process; without this, a message
        // logged by an earlier test would be missing from the counts here.
        ClearLogMessageOnce();
    }
    // The request of a batch with metadata and three visible instances.
    BatchInstanceRequest MetadataRequest()
    {
        // The request points into the fixture's arrays and copies none of them, so it must not
        // outlive the fixture.
        BatchInstanceRequest request;
        request.shaderName = "Lit";
        request.hasInstanceMetadata = true;
        request.passBindsInstancing = true;
        request.visibleCount = 3;
        request.visible = m_Visible;
        request.metadataHeader = m_Header;
        return request;
    }

    LogCapture m_Log;
    // Neither sorted nor contiguous, so code that wrote the position 0, 1, 2 in place of the
    // visible index would fail.
    const int32_t m_Visible[3] = {7, 2, 9};
    const int32_t m_Second[3] = {70, 20, 90};
    // Three marker bytes, the rest zero; the test reads one back to see that the header reached
    // the record.
    uint8_t m_Header[InstanceBufferRecord::kMetadataHeaderBytes] = {1, 2, 3};
};

// With instance metadata the buffer holds indices only, no property values: four 32-bit words per
// visible instance, hence the stride of 16.
TEST_F(BatchInstanceBufferTest, MetadataBatchesListTheVisibleInstances)
{
    for (const bool second : {false, true})
    {
        BatchInstanceRequest request = MetadataRequest();
        request.secondValues = second ? m_Second : nullptr;
        InstanceBufferRecord* record = BuildBatchInstanceBuffer(request);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->instanceCount, 3);
        EXPECT_EQ(record->stride, 16);
        EXPECT_EQ(record->metadataHeader[2], 3);
        const int32_t* words = reinterpret_cast<const int32_t*>(record->data);
        for (int32_t i = 0; i < 3; ++i)
        {
            // For the second instance the words are 2, 2, 2, 2 without second values and 2, 20, 0,
            // 0 with them: the index fills all four words, or shares them with the second value
            // and two zeros.
            const int32_t expected[4] = {m_Visible[i], second ? m_Second[i] : m_Visible[i], second ? 0 : m_Visible[i], second ? 0 : m_Visible[i]};
            for (int32_t w = 0; w < 4; ++w)
                EXPECT_EQ(words[i * 4 + w], expected[w]) << second << " " << i << " " << w;
        }
        // The builder hands its caller a reference, so each record built here is released here.
        ReleaseInstanceBuffer(record);
    }
}

// Covers four requests that yield no buffer: two are dropped silently, two log a message that must
// appear once however often the draw is repeated.
TEST_F(BatchInstanceBufferTest, DroppedDrawsAndTheirOnceOnlyMessages)
{
    const std::string v2 = "A Mireval V2 batch is using the shader \"Lit\", but the shader is either not compatible with Mireval V2";
    const std::string v1 = "A Mireval V1 batch is using the shader \"Lit\", but the shader is not compatible with Mireval V1";
    BatchInstanceRequest empty = MetadataRequest();
    empty.visibleCount = 0;
    EXPECT_EQ(BuildBatchInstanceBuffer(empty), nullptr);
    BatchInstanceRequest noFlags = MetadataRequest();
    // Without metadata the request takes the V1 route, and its merged instancing flags are still
    // unset, so there is nothing to fill.
    noFlags.hasInstanceMetadata = false;
    EXPECT_EQ(BuildBatchInstanceBuffer(noFlags), nullptr);
    EXPECT_EQ(m_Log.Count("Mireval"), 0) << "no visible instances, or a V1 batch with a pass without instancing: no message";

    BatchInstanceRequest noBuffer = MetadataRequest();
    noBuffer.passBindsInstancing = false;
    BatchInstanceRequest noList = MetadataRequest();
    noList.hasInstanceMetadata = false;
    // The flags and stride announce an object-to-world matrix, but no stage lists or property
    // block are supplied, so the draw is dropped with the V1 message.
    noList.mergedInstancingFlags = kInstancingObjectToWorld;
    noList.copied.instancingFlags = kInstancingObjectToWorld;
    noList.copied.stride = 64;
    // Two rounds of the same failing requests; the counts of 1 below prove the second round stayed
    // silent.
    for (int32_t draw = 0; draw < 2; ++draw)
    {
        EXPECT_EQ(BuildBatchInstanceBuffer(noBuffer), nullptr);
        EXPECT_EQ(BuildBatchInstanceBuffer(noList), nullptr);
    }
    EXPECT_EQ(m_Log.Count(v2), 1);
    EXPECT_EQ(m_Log.Count(v1), 1);
}

// Without metadata the values are copied per visible instance, at the offsets the stage's layout
// gives. The sources differ on purpose: matrices and tints come from the block, `_Glow` from the
// metadata sheet, and `_Missing` is in neither.
TEST_F(BatchInstanceBufferTest, CopiedRecordsFollowTheStageLayout)
{
    const InstancingBufferMember members[] = {
        Member("zeroza_ObjectToWorldArray", 0, 4, 4), Member("zeroza_WorldToObjectArray", 64, 4, 4), Member("_Tints", 128, 1, 4, true),
        Member("_Glow", 144, 1, 1), Member("_Missing", 148, 1, 1),
    };
    InstancingBufferDescription buffer{InstancingBufferDescription::kPerInstanceArrays, 160, members, 5};
    int32_t stride = 0;
    dynamic_array<InstancedProperty> properties(MemLabelId::TempAlloc);
    const uint32_t flags = ReadInstancingBuffer(buffer, stride, properties);

    ShaderPropertySheet block(MemLabelId::TempAlloc);
    dynamic_array<Matrix4x4f> worlds(MemLabelId::TempAlloc);
    dynamic_array<Vector4f> tints(MemLabelId::TempAlloc);
    // Ten elements, because the arrays are indexed by visible index and the largest of those is 9.
    for (int32_t i = 0; i < 10; ++i)
    {
        Matrix4x4f world;
        world.SetTranslate(Vector3f(float(i), 0, 0));
        worlds.push_back(world);
        // Each element carries its own index in x, so a value read back tells which element was
        // copied.
        tints.push_back(Vector4f(float(i), 0, 0, 1));
    }
    block.SetMatrixArray(FastPropertyName("zeroza_ObjectToWorldArray"), worlds, 10);
    block.SetVectorArray(FastPropertyName("_Tints"), tints, 10);
    ShaderPropertySheet metadata(MemLabelId::TempAlloc);
    metadata.SetFloat(FastPropertyName("_Glow"), 0, 2.5f);

    // Slot 0 has no list and stage 1 has the properties, so a null entry must be skipped.
    const dynamic_array<InstancedProperty>* stages[2] = {nullptr, &properties};
    BatchInstanceRequest request = MetadataRequest();
    request.hasInstanceMetadata = false;
    request.mergedInstancingFlags = flags;
    request.copied = {stages, 2, nullptr, flags, stride, &block, &metadata};
    InstanceBufferRecord* record = BuildBatchInstanceBuffer(request);
    ASSERT_NE(record, nullptr);
    // Stops the test on a wrong stride, since the loop steps through the data by a literal 160
    // bytes.
    ASSERT_EQ(record->stride, 160);
    for (int32_t i = 0; i < 3; ++i)
    {
        // Indices count floats, so they are byte offsets divided by 4: 64 is 16, 128 is 32, 144 is
        // 36, 148 is 37.
        const float* values = reinterpret_cast<const float*>(record->data + i * 160);
        const float x = float(m_Visible[i]);
        EXPECT_EQ(values[12], x) << "object-to-world translation";
        // The block holds no world-to-object array, so the matrix has to be the inverse of the
        // object-to-world one: a translation of 7 becomes -7.
        EXPECT_EQ(values[16 + 12], -x) << "world-to-object translation";
        EXPECT_EQ(values[32], x) << "array element of the visible index";
        EXPECT_EQ(values[36], 2.5f) << "a scalar from the instance metadata";
        EXPECT_EQ(values[37], 0.0f) << "a property found nowhere is skipped";
    }
    ReleaseInstanceBuffer(record);
}

// A new record starts with one reference. Adding one makes 2, the first release leaves 1 and the
// second drops the last.
TEST(BatchInstanceRecord, TheLastReleaseFrees)
{
    InstanceBufferRecord* record = CreateInstanceBuffer();
    const int32_t visible[1] = {4};
    BuildMetadataInstanceBuffer(*record, 1, visible, nullptr);
    record->referenceCount.fetch_add(1);
    ReleaseInstanceBuffer(record);
    // Reading the record is valid here only because one reference remains; after the next release
    // it must not be touched.
    EXPECT_EQ(record->referenceCount.load(), 1) << "another holder keeps it";
    ReleaseInstanceBuffer(record);
}
}  // namespace
