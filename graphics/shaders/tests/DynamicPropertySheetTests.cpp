/*
 * Checks a property sheet that can queue numeric properties and merge them later.
 * AddPendingProperty stores the value at once but keeps the entry in a side list, where ordinary
 * lookups do not see it; FlushPendingProperties then moves the entries into the per-type ranges
 * without moving value bytes. The tests compare names per range and offsets before and after a
 * flush. They also check that clearing, copying from another sheet or releasing the sheet disposes
 * of the queue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/DynamicPropertySheet.h"

namespace
{
    // These tests have no fixture, so each name makes sure that the table exists; repeated
    // initialisation has to be harmless.
    FastPropertyName Name(const char* text)
    {
        InitPropertyNameTable();
        return FastPropertyName(text);
    }

    // Returns the names in index order from begin up to, not including, end, so comparisons check
    // order as well as membership.
    std::vector<FastPropertyName> RangeNames(const ShaderPropertySheet& sheet, int32_t type)
    {
        std::vector<FastPropertyName> names;
        for (int32_t i = sheet.GetTypeBegin(type); i < sheet.GetTypeEnd(type); ++i)
            names.push_back(sheet.GetPropertyName(i));
        return names;
    }

    // The property must exist: a missing one has offset -1, which would read before the data. For
    // a vector this returns the first component.
    float StoredFloat(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type)
    {
        float value;
        std::memcpy(&value, sheet.GetValueData() + sheet.GetPropertyOffset(name, type), sizeof(value));
        return value;
    }
}

TEST(DynamicPropertySheet, FlushPlacesPendingEntriesAtTheEndOfTheirRanges)
{
    DynamicPropertySheet sheet(MemLabelId::Shader);
    const float vector[4] = { 1, 2, 3, 4 };
    sheet.SetFloat(Name("_F1"), 0, 1.0f);
    sheet.SetFloat(Name("_F2"), 0, 2.0f);
    sheet.SetVector(Name("_V1"), vector, 0);
    // Returns the entry's index, while the offset of its value is fetched separately below. A
    // flush may change the first but not the second.
    const int32_t texture = sheet.AddProperty(Name("_Tex"), kShaderPropertyTexture, 1);
    const int32_t textureOffset = sheet.GetPropertyOffset(Name("_Tex"), kShaderPropertyTexture);
    const int32_t vectorOffset = sheet.GetPropertyOffset(Name("_V1"), kShaderPropertyVector);

    const float pendingFloat = 5.0f;
    const float pendingVector[4] = { 6, 7, 8, 9 };
    EXPECT_FALSE(sheet.HasDynamicEntries());
    // Returns the value's offset, which must still hold after the flush. The vector is queued
    // before the float, the reverse of the range order, so the flush has to sort by type.
    const int32_t vectorValue = sheet.AddPendingProperty(Name("_PV"), kShaderPropertyVector, 1, pendingVector);
    const int32_t floatValue = sheet.AddPendingProperty(Name("_PF"), kShaderPropertyFloat, 1, &pendingFloat);
    EXPECT_TRUE(sheet.HasDynamicEntries());
    // The result is a position in the queue: _PF was added second, so 1. Both name and type have
    // to match.
    EXPECT_EQ(sheet.FindPendingProperty(Name("_PF"), kShaderPropertyFloat), 1);
    EXPECT_EQ(sheet.FindPendingProperty(Name("_PF"), kShaderPropertyVector), -1);
    EXPECT_EQ(sheet.GetPropertyOffset(Name("_PF"), kShaderPropertyFloat), -1) << "not visible before the flush";

    sheet.FlushPendingProperties();

    EXPECT_FALSE(sheet.HasDynamicEntries());
    EXPECT_EQ(sheet.FindPendingProperty(Name("_PF"), kShaderPropertyFloat), -1);
    EXPECT_EQ(RangeNames(sheet, kShaderPropertyFloat), (std::vector<FastPropertyName>{ Name("_F1"), Name("_F2"), Name("_PF") }));
    EXPECT_EQ(RangeNames(sheet, kShaderPropertyVector), (std::vector<FastPropertyName>{ Name("_V1"), Name("_PV") }));
    // One float and one vector are inserted ahead of the textures, so the index of _Tex grows by
    // two.
    EXPECT_EQ(sheet.GetPropertyName(texture + 2), Name("_Tex"));
    EXPECT_EQ(sheet.GetPropertyCount(), 6);
    // The buffer range is empty, yet its end must move along to the new total of 6.
    EXPECT_EQ(sheet.GetTypeEnd(kShaderPropertyBuffer), 6);
    EXPECT_EQ(sheet.GetPropertyOffset(Name("_Tex"), kShaderPropertyTexture), textureOffset);
    EXPECT_EQ(sheet.GetPropertyOffset(Name("_V1"), kShaderPropertyVector), vectorOffset);
    EXPECT_EQ(sheet.GetPropertyOffset(Name("_PF"), kShaderPropertyFloat), floatValue);
    EXPECT_EQ(sheet.GetPropertyOffset(Name("_PV"), kShaderPropertyVector), vectorValue);
    EXPECT_EQ(StoredFloat(sheet, Name("_PF"), kShaderPropertyFloat), 5.0f);
    EXPECT_EQ(StoredFloat(sheet, Name("_PV"), kShaderPropertyVector), 6.0f);
    EXPECT_EQ(StoredFloat(sheet, Name("_F2"), kShaderPropertyFloat), 2.0f);
}

TEST(DynamicPropertySheet, FlushKeepsListOrderWithinEachType)
{
    DynamicPropertySheet sheet(MemLabelId::Shader);
    // Sixteen zero ints make 64 bytes, enough for a matrix, the largest value queued here.
    const int32_t value[16] = {};
    sheet.SetInt(Name("_I0"), 0, 0);
    sheet.AddProperty(Name("_Buf"), kShaderPropertyBuffer, 1);
    // The types are interleaved on purpose: _I1 and _I2 must end up behind the stored _I0 in the
    // order they were queued, although _F0 lies between them.
    const struct
    {
        const char* name;
        int32_t type;
        int32_t arraySize;
    } pending[] = {
        { "_M0", kShaderPropertyMatrix, 1 }, { "_I1", kShaderPropertyInt, 1 }, { "_F0", kShaderPropertyFloat, 3 },
        { "_I2", kShaderPropertyInt, 1 },    { "_M1", kShaderPropertyMatrix, 1 }, { "_F1", kShaderPropertyFloat, 1 },
    };
    for (const auto& p : pending)
        ASSERT_GE(sheet.AddPendingProperty(Name(p.name), p.type, p.arraySize, value), 0) << p.name;
    sheet.FlushPendingProperties();

    EXPECT_EQ(RangeNames(sheet, kShaderPropertyFloat), (std::vector<FastPropertyName>{ Name("_F0"), Name("_F1") }));
    EXPECT_EQ(RangeNames(sheet, kShaderPropertyInt), (std::vector<FastPropertyName>{ Name("_I0"), Name("_I1"), Name("_I2") }));
    EXPECT_EQ(RangeNames(sheet, kShaderPropertyMatrix), (std::vector<FastPropertyName>{ Name("_M0"), Name("_M1") }));
    EXPECT_EQ(RangeNames(sheet, kShaderPropertyBuffer), (std::vector<FastPropertyName>{ Name("_Buf") }));
    EXPECT_EQ(sheet.GetFloatArraySize(Name("_F0")), 3);
    // Every descriptor still points at its own value bytes: offsets are distinct and increasing in add order.
    EXPECT_LT(sheet.GetPropertyOffset(Name("_M0"), kShaderPropertyMatrix), sheet.GetPropertyOffset(Name("_F0"), kShaderPropertyFloat));
    // The sizes in add order: _I0 4, _Buf 4, _M0 64, _I1 4, _F0 3 * 4 = 12, _I2 4, _M1 64 and _F1
    // 4, 160 bytes together.
    EXPECT_EQ(sheet.GetValueDataSize(), 4u + 4 + 64 + 4 + 12 + 4 + 64 + 4);
}

TEST(DynamicPropertySheet, OnlyNumericPropertiesCanBeQueued)
{
    LogCapture log;
    DynamicPropertySheet sheet(MemLabelId::Shader);
    const int32_t value[9] = {};
    // Three types that do not hold numbers, and -1, which is no type. Each call must fail before
    // it stores value bytes, and log one message.
    for (int32_t type : { int32_t(kShaderPropertyTexture), int32_t(kShaderPropertyConstantBuffer), int32_t(kShaderPropertyBuffer), -1 })
        EXPECT_EQ(sheet.AddPendingProperty(Name("_X"), type, 1, value), -1) << type;
    EXPECT_FALSE(sheet.HasDynamicEntries());
    EXPECT_EQ(sheet.GetValueDataSize(), 0u);
    EXPECT_EQ(log.entries().size(), 4u);
}

TEST(DynamicPropertySheet, ReleaseThroughTheBaseDestroysTheWholeSheet)
{
    // Held through the base pointer, so Release has to reach the derived part to free the queue.
    ShaderPropertySheet* sheet = VISTREL_NEW(DynamicPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    const float value = 1.0f;
    static_cast<DynamicPropertySheet*>(sheet)->AddPendingProperty(Name("_F"), kShaderPropertyFloat, 1, &value);
    EXPECT_TRUE(sheet->HasDynamicEntries());
    sheet->Release(); // the pending list is freed too, or the leak checker reports it
}

TEST(DynamicPropertySheet, ClearAndCopyDropTheEntriesQueuedWithTheOldValues)
{
    const struct
    {
        const char* what;
        void (*reset)(DynamicPropertySheet&);
    } cases[] = {
        { "clear keeping memory", [](DynamicPropertySheet& s) { s.Clear(true); } },
        { "clear", [](DynamicPropertySheet& s) { s.Clear(false); } },
        { "copy", [](DynamicPropertySheet& s) {
              // An empty source, so after the copy the sheet should hold no property from before.
              ShaderPropertySheet source(MemLabelId::Shader);
              s.CopyProperties(source);
          } },
    };
    for (const auto& c : cases)
    {
        DynamicPropertySheet sheet(MemLabelId::Shader);
        const float queued = 5.0f;
        sheet.AddPendingProperty(Name("_Queued"), kShaderPropertyFloat, 1, &queued);
        c.reset(sheet);
        EXPECT_FALSE(sheet.HasDynamicEntries()) << c.what;
        // The new value takes the bytes the queued entry pointed at.
        sheet.SetFloat(Name("_New"), 0, 7.0f);
        // Had the queue survived the reset, this would bring _Queued back, pointing at bytes that
        // now belong to _New.
        sheet.FlushPendingProperties();
        EXPECT_EQ(RangeNames(sheet, kShaderPropertyFloat), (std::vector<FastPropertyName>{ Name("_New") })) << c.what;
        EXPECT_EQ(StoredFloat(sheet, Name("_New"), kShaderPropertyFloat), 7.0f) << c.what;
    }
}

TEST(DynamicPropertySheet, CopyIntoItselfKeepsQueuedEntries)
{
    DynamicPropertySheet sheet(MemLabelId::Shader);
    const float queued = 5.0f;
    sheet.AddPendingProperty(Name("_Queued"), kShaderPropertyFloat, 1, &queued);
    // Copying from itself must change nothing; dropping the queue first, as for another source,
    // would lose the entry.
    sheet.CopyProperties(sheet);
    sheet.FlushPendingProperties();
    EXPECT_EQ(StoredFloat(sheet, Name("_Queued"), kShaderPropertyFloat), 5.0f);
}
