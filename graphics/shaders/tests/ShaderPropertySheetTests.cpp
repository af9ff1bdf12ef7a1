/*
 * Exercises ShaderPropertySheet through its public calls, with Google Test. A sheet keeps names
 * and packed descriptors grouped by type, while the values sit in one byte buffer in the order
 * they were added, so an index can move when a property is added but its offset does not. Most
 * tests fill a sheet by name and then read either the raw bytes, through the helpers below, or the
 * converting getters. Color space, graphics caps and the log are shared state, so tests that
 * depend on them hold a scope object for as long as the sheet is in use. The later tests cover
 * hashing, copying, blending and the flat block form, which a reading sheet borrows until it is
 * written to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"

namespace
{
    // The values handed to ColorSpaceScope. One test also passes -1, which is neither of the two
    // and has to leave colors unconverted.
    constexpr int32_t kLinear = 1;
    constexpr int32_t kGamma = 0;

    // Initializes the name table before building the name, so each test can run alone or in any
    // order. This runs for each name a test uses, so InitPropertyNameTable has to accept repeated
    // calls.
    FastPropertyName Name(const char* text)
    {
        InitPropertyNameTable();
        return FastPropertyName(text);
    }

    // Reads the bytes as they lie in the buffer, without the color conversion that GetFloatAt
    // applies, so a test can tell the stored form from the given one. The property must exist: an
    // absent one has offset -1, and the copy would then start one byte before the buffer.
    float StoredFloat(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type = kShaderPropertyFloat)
    {
        float value;
        // The buffer is addressed in bytes and the offset counts bytes, so the value is copied out
        // instead of being read through a cast pointer.
        std::memcpy(&value, sheet.GetValueData() + sheet.GetPropertyOffset(name, type), sizeof(value));
        return value;
    }

    Vector4f StoredVector(const ShaderPropertySheet& sheet, FastPropertyName name)
    {
        Vector4f value;
        std::memcpy(&value, sheet.GetValueData() + sheet.GetPropertyOffset(name, kShaderPropertyVector), sizeof(value));
        return value;
    }

    // The count is in floats, not array elements: a vector array of 2 elements needs 8. The caller
    // must keep it within the stored size, since nothing here checks it.
    std::vector<float> StoredFloats(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type, size_t count)
    {
        std::vector<float> values(count);
        std::memcpy(values.data(), sheet.GetValueData() + sheet.GetPropertyOffset(name, type), count * sizeof(float));
        return values;
    }

    // Names of one type's range, in index order.
    std::vector<int32_t> RangeNames(const ShaderPropertySheet& sheet, int32_t type)
    {
        std::vector<int32_t> names;
        // A type's range is half open, so a type without properties has equal begin and end and
        // gives an empty list.
        for (int32_t i = sheet.GetTypeBegin(type); i < sheet.GetTypeEnd(type); ++i)
            names.push_back(sheet.GetPropertyName(i).index);
        return names;
    }

    // Overrides two fields of the global graphics caps for one scope. The destructor writes the
    // whole saved struct back, so the next table row or test starts from the caps found here.
    struct CapsScope
    {
        // This initializer runs before the constructor body, so it copies the caps while they are
        // still unchanged. Saving them after the assignments would make the override permanent.
        GraphicsCaps saved = GetGraphicsCaps();
        CapsScope(bool constantBuffers, int32_t alignment)
        {
            GetGraphicsCaps().hasConstantBuffers = constantBuffers;
            GetGraphicsCaps().minConstantBufferOffsetAlignment = alignment;
        }
        ~CapsScope() { GetGraphicsCaps() = saved; }
    };
}

// An empty sheet must answer each query with a neutral value instead of failing. Zero hashes
// double as the mark of a sheet that has no content or has not been hashed yet.
TEST(ShaderPropertySheet, EmptySheetAnswersAbsentEverywhere)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    // Runs from one below the first type to one past the last, so both invalid neighbours of the
    // range are asked for as well.
    for (int32_t type = -1; type <= kShaderPropertyTypeCount; ++type)
        EXPECT_EQ(sheet.GetPropertyOffset(Name("_Color"), type), -1) << type;
    EXPECT_EQ(sheet.ComputeHash(), 0);
    EXPECT_EQ(sheet.GetContentHash(), 0);
    EXPECT_EQ(sheet.GetLayoutHash(), 0);
    EXPECT_EQ(sheet.GetFloatArraySize(Name("_Color")), 0);
    EXPECT_TRUE(sheet.GetFloatArray(Name("_Color")).empty());
    // With no names, descriptors or values, 40 bytes remain: the fixed part that each flat block
    // carries.
    EXPECT_EQ(sheet.GetFlatSize(), 40u);
    EXPECT_EQ(sheet.GetFlag(), 1);
    EXPECT_EQ(sheet.GetReferenceCount(), 1);
    EXPECT_FALSE(sheet.HasDynamicEntries());
}

TEST(ShaderPropertySheet, ElementSizesFollowTheTypeCodes)
{
    // The table is shifted by one so that type -1 lands on entry 0. The zeros at both ends are the
    // answers for types outside the range, and the seven sizes between them are in bytes.
    const int32_t expected[] = { 0, 4, 4, 16, 64, 36, 12, 4, 0 };
    for (int32_t type = -1; type <= kShaderPropertyTypeCount; ++type)
        EXPECT_EQ(GetShaderPropertyElementSize(type), expected[type + 1]) << type;
}

// Indices are grouped by type, offsets follow the order of adding. The sheet starts as _A, _First,
// _Second, _MainTex at indices 0 to 3 with offsets 0, 4, 20 and 36. Adding _B to the float range
// moves the last three up by one index, while its value goes to the end of the buffer at offset
// 72.
TEST(ShaderPropertySheet, AddingAnEarlierTypeShiftsLaterIndicesButNoValues)
{
    ColorSpaceScope gamma(kGamma);
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float first[4] = { 1, 2, 3, 4 };
    const float second[4] = { 5, 6, 7, 8 };
    sheet.SetFloat(Name("_A"), 0, 0.25f);
    sheet.SetVector(Name("_First"), first, 0);
    sheet.SetVector(Name("_Second"), second, 0);
    // Kept from before the next add on purpose. An index is good only until a property of an
    // earlier type is added, which is why the check below looks at texture + 1.
    const int32_t texture = sheet.AddProperty(Name("_MainTex"), kShaderPropertyTexture, 1);
    const int32_t vectorBegin = sheet.GetTypeBegin(kShaderPropertyVector);
    const int32_t firstOffset = sheet.GetPropertyOffset(Name("_First"), kShaderPropertyVector);
    const int32_t textureOffset = sheet.GetPropertyOffset(Name("_MainTex"), kShaderPropertyTexture);

    // Floats come before vectors and textures, so this add inserts into the middle of the names
    // and descriptors. It lands at index 1, right behind _A, because a new property goes to the
    // end of its own type's range.
    const int32_t added = sheet.SetFloat(Name("_B"), 0, 0.5f);

    EXPECT_EQ(added, 1);
    EXPECT_EQ(RangeNames(sheet, kShaderPropertyFloat), (std::vector<int32_t>{ Name("_A").index, Name("_B").index }));
    EXPECT_EQ(sheet.GetTypeBegin(kShaderPropertyVector), vectorBegin + 1);
    EXPECT_EQ(sheet.GetPropertyName(texture + 1), Name("_MainTex"));
    // Positions relative to the vector range, as texture records cache them, still name the same vectors.
    EXPECT_EQ(sheet.GetPropertyName(sheet.GetTypeBegin(kShaderPropertyVector) + 1), Name("_Second"));
    EXPECT_EQ(sheet.GetPropertyOffset(Name("_First"), kShaderPropertyVector), firstOffset);
    EXPECT_EQ(sheet.GetPropertyOffset(Name("_MainTex"), kShaderPropertyTexture), textureOffset);
    EXPECT_EQ(StoredVector(sheet, Name("_Second")), Vector4f(5, 6, 7, 8));
    EXPECT_EQ(StoredFloat(sheet, Name("_A")), 0.25f);
    EXPECT_EQ(sheet.GetPropertyCount(), 5);
    // The terms are in order of adding: _A, _First, _Second, the 36-byte texture record, then _B,
    // 76 bytes in all. They follow each other without padding.
    EXPECT_EQ(sheet.GetValueDataSize(), 4u + 16 + 16 + 36 + 4);
}

// A property is identified by its name and type together. Code that looked up the name alone would
// overwrite the float with the vector or hand back the wrong index.
TEST(ShaderPropertySheet, OneNameUnderTwoTypesIsTwoProperties)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float vector[4] = { 1, 1, 1, 1 };
    const int32_t asFloat = sheet.SetFloat(Name("_Shared"), 0, 3.0f);
    const int32_t asVector = sheet.SetVector(Name("_Shared"), vector, 0);
    EXPECT_NE(asFloat, asVector);
    EXPECT_EQ(sheet.GetPropertyCount(), 2);
    EXPECT_EQ(StoredFloat(sheet, Name("_Shared")), 3.0f);
    // Setting again finds the property of its own type.
    EXPECT_EQ(sheet.SetFloat(Name("_Shared"), 0, 4.0f), asFloat);
    EXPECT_EQ(sheet.GetPropertyCount(), 2);
}

TEST(ShaderPropertySheet, ColorConversionsMatchTheSrgbCurve)
{
    const struct
    {
        float gamma;
        float linear;
    } cases[] = {
        { 0.0f, 0.0f }, { 0.04045f, 0.04045f / 12.92f }, { 0.5f, 0.214041f }, { 0.735357f, 0.5f }, { 1.0f, 1.0f }, { 2.0f, 4.594794f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(GammaToLinearSpace(c.gamma), c.linear, 1e-5f) << c.gamma;
        EXPECT_NEAR(LinearToGammaSpace(c.linear), c.gamma, 1e-5f) << c.linear;
    }
    // Negative linear input is clamped to 0, so it does not survive a round trip. That is why it
    // is checked apart from the table.
    EXPECT_EQ(LinearToGammaSpace(-0.5f), 0.0f);
    // A linear value this small falls on the straight part of the curve, where the conversion is a
    // multiplication by 12.92.
    EXPECT_NEAR(LinearToGammaSpace(0.002f), 0.002f * 12.92f, 1e-7f);
}

// Conversion needs both the color flag and the linear color space. Only the first row has both, so
// only there is 0.5 stored as 0.214041.
TEST(ShaderPropertySheet, ColorFloatsAreStoredLinearOnlyInLinearSpace)
{
    const struct
    {
        int32_t colorSpace;
        uint32_t flags;
        float stored;
    } cases[] = {
        { kLinear, kShaderPropertyColor, 0.214041f },
        { kLinear, 0, 0.5f },
        { kGamma, kShaderPropertyColor, 0.5f },
        { -1, kShaderPropertyColor, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.colorSpace << " " << c.flags);
        // The scope has to be open before the set, which converts on the way in, and stay open
        // until GetFloatAt, which converts back. Changing the space in between would return a
        // different number from the one given.
        ColorSpaceScope space(c.colorSpace);
        ShaderPropertySheet sheet(MemLabelId::Shader);
        const int32_t index = sheet.SetFloat(Name("_Tint"), c.flags, 0.5f);
        EXPECT_NEAR(StoredFloat(sheet, Name("_Tint")), c.stored, 1e-5f);
        // The getter undoes whatever the setter did, so the caller gets 0.5 back in each row,
        // whether or not the stored value was converted.
        EXPECT_NEAR(sheet.GetFloatAt(index), 0.5f, 1e-5f);
    }
}

// The color flag is recorded in the descriptor and is added to, not replaced, by later sets. A
// caller that leaves the flag out on an update therefore still gets its value converted.
TEST(ShaderPropertySheet, ColorFlagStaysWithTheProperty)
{
    ColorSpaceScope linear(kLinear);
    ShaderPropertySheet sheet(MemLabelId::Shader);
    sheet.SetFloat(Name("_Tint"), kShaderPropertyColor, 0.25f);
    // No color flag is passed here, yet 0.5 is stored as 0.214041 because the first set marked the
    // property.
    const int32_t index = sheet.SetFloat(Name("_Tint"), 0, 0.5f);
    EXPECT_NE(sheet.GetDescriptor(index) & ShaderPropertyDescriptor::kColor, 0u);
    EXPECT_NEAR(StoredFloat(sheet, Name("_Tint")), 0.214041f, 1e-5f);

    // A property first set plainly becomes a colour when a later set says so.
    sheet.SetFloat(Name("_Later"), 0, 0.5f);
    // The value is the same as before, but the stored bytes must change from 0.5 to 0.214041,
    // since the flag now applies to this set.
    sheet.SetFloat(Name("_Later"), kShaderPropertyColor, 0.5f);
    EXPECT_NEAR(StoredFloat(sheet, Name("_Later")), 0.214041f, 1e-5f);
}

// Alpha is a coverage value and not a color, so w keeps its 0.5 while the same 0.5 in x becomes
// 0.214041. The inputs 1.0 and 0.0 map to themselves, which allows exact comparison for y and z.
TEST(ShaderPropertySheet, ColorVectorsConvertRgbButNotAlpha)
{
    ColorSpaceScope linear(kLinear);
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float color[4] = { 0.5f, 1.0f, 0.0f, 0.5f };
    const int32_t index = sheet.SetVector(Name("_Color"), color, kShaderPropertyColor);
    const Vector4f stored = StoredVector(sheet, Name("_Color"));
    EXPECT_NEAR(stored.x, 0.214041f, 1e-5f);
    EXPECT_EQ(stored.y, 1.0f);
    EXPECT_EQ(stored.z, 0.0f);
    EXPECT_EQ(stored.w, 0.5f);
    const Vector4f read = sheet.GetVectorAt(index);
    EXPECT_NEAR(read.x, 0.5f, 1e-5f);
    EXPECT_EQ(read.w, 0.5f);
}

// Replacing one component needs a whole vector to start from: the stored one if the property
// exists, otherwise the defaults. The defaults are given in the caller's space, so for a color
// their rgb has to be converted along with the new component.
TEST(ShaderPropertySheet, VectorComponentStartsFromTheCurrentValueOrTheDefault)
{
    ColorSpaceScope linear(kLinear);
    const float defaults[4] = { 0.5f, 0.5f, 0.5f, 0.5f };
    const struct
    {
        const char* what;
        bool existing;
        uint32_t flags;
        int32_t component;
        // These are stored values. In the row for component 0 of a color, 0.75 becomes 0.522522
        // and the two untouched defaults of 0.5 become 0.214041, while alpha stays 0.5.
        Vector4f expected;
    } cases[] = {
        { "plain default", false, 0, 1, { 0.5f, 0.75f, 0.5f, 0.5f } },
        { "colour default, rgb component", false, kShaderPropertyColor, 0, { 0.522522f, 0.214041f, 0.214041f, 0.5f } },
        // Alpha is never converted, but the default's colour still is.
        { "colour default, alpha", false, kShaderPropertyColor, 3, { 0.214041f, 0.214041f, 0.214041f, 0.75f } },
        { "existing value", true, 0, 2, { 1, 2, 0.75f, 4 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShaderPropertySheet sheet(MemLabelId::Shader);
        const float current[4] = { 1, 2, 3, 4 };
        if (c.existing)
            sheet.SetVector(Name("_V"), current, 0);
        // Defaults are passed in each row, but where the vector exists they must have no effect:
        // the last row expects 1, 2 and 4 around the new 0.75.
        const int32_t index = sheet.SetVectorComponent(Name("_V"), c.component, defaults, c.flags, 0.75f);
        ASSERT_GE(index, 0);
        const Vector4f stored = StoredVector(sheet, Name("_V"));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(stored[i], c.expected[i], 1e-5f) << i;
        // Read back, the vector is the starting one with the component replaced, in the space it was given in.
        Vector4f given = c.existing ? Vector4f(current[0], current[1], current[2], current[3])
                                    : Vector4f(defaults[0], defaults[1], defaults[2], defaults[3]);
        // Builds the expected result in the caller's space, since GetVectorAt converts back.
        // Stored and read values differ for the color rows and agree for the plain ones.
        given[c.component] = 0.75f;
        const Vector4f read = sheet.GetVectorAt(index);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(read[i], given[i], 1e-5f) << i;
    }
}

// Valid components are 0 to 3. The check has to come before the property is created, so that a
// refused call leaves no _V filled with defaults behind, and each refusal logs one message.
TEST(ShaderPropertySheet, VectorComponentOutsideTheVectorIsRefused)
{
    LogCapture log;
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float defaults[4] = {};
    for (int32_t component : { -1, 4 })
        EXPECT_EQ(sheet.SetVectorComponent(Name("_V"), component, defaults, 0, 1.0f), -1);
    EXPECT_EQ(sheet.GetPropertyCount(), 0);
    EXPECT_EQ(log.entries().size(), 2u);
}

// Integers, matrices and buffer handles are not colors, so their bytes must survive even with
// linear space on and, for the first two, the color flag set.
TEST(ShaderPropertySheet, IntsMatricesAndBuffersAreStoredUnconverted)
{
    ColorSpaceScope linear(kLinear);
    ShaderPropertySheet sheet(MemLabelId::Shader);
    Matrix4x4f matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m_Data[i] = 0.5f + i;
    sheet.SetInt(Name("_Count"), -7, kShaderPropertyColor);
    sheet.SetMatrix(Name("_M"), matrix, kShaderPropertyColor);
    sheet.SetBuffer(Name("_Buf"), 42, 0);

    int32_t count;
    std::memcpy(&count, sheet.GetValueData() + sheet.GetPropertyOffset(Name("_Count"), kShaderPropertyInt), 4);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(std::memcmp(sheet.GetValueData() + sheet.GetPropertyOffset(Name("_M"), kShaderPropertyMatrix), matrix.m_Data, 64), 0);
    int32_t buffer;
    std::memcpy(&buffer, sheet.GetValueData() + sheet.GetPropertyOffset(Name("_Buf"), kShaderPropertyBuffer), 4);
    EXPECT_EQ(buffer, 42);
}

// A refused binding must add no property and log exactly one scripting warning. Device support is
// checked along with the offset, so an unsupported device refuses even offset 0.
TEST(ShaderPropertySheet, ConstantBufferNeedsDeviceSupportAndAlignedOffsets)
{
    const struct
    {
        bool supported;
        // An alignment of 0 means that the device takes no offsets. Offset 0 is still accepted
        // then, so this case has to be told apart before any test for a multiple of the alignment,
        // which would divide by zero.
        int32_t alignment;
        int32_t offset;
        const char* warning;
    } cases[] = {
        { true, 256, 256, nullptr },
        { true, 256, 0, nullptr },
        { true, 0, 0, nullptr },
        { true, 256, 100, "The offset must be a multiple of SystemInfo.minConstantBufferOffsetAlignment" },
        { true, 0, 256, "does not support binding constant buffers with non-zero offset" },
        { false, 256, 0, "does not support constant buffers" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.supported << " " << c.alignment << " " << c.offset);
        CapsScope caps(c.supported, c.alignment);
        LogCapture log;
        ShaderPropertySheet sheet(MemLabelId::Shader);
        const int32_t index = sheet.SetConstantBuffer(Name("_CB"), 9, c.offset, 64, 0);
        if (c.warning == nullptr)
        {
            ASSERT_GE(index, 0);
            // The 12-byte record holds three integers in this order: buffer, offset in bytes, size
            // in bytes.
            int32_t binding[3];
            std::memcpy(binding, sheet.GetValueData() + sheet.GetPropertyOffset(Name("_CB"), kShaderPropertyConstantBuffer), 12);
            EXPECT_EQ(binding[0], 9);
            EXPECT_EQ(binding[1], c.offset);
            EXPECT_EQ(binding[2], 64);
            EXPECT_TRUE(log.entries().empty());
        }
        else
        {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(sheet.GetPropertyCount(), 0);
            ASSERT_EQ(log.entries().size(), 1u);
            EXPECT_TRUE(log.Contains(c.warning));
            EXPECT_EQ(log.entries()[0].mode, kLogScriptingWarning);
        }
    }
}

// Two limits apply in SetArray. A new array is cut to 1023 elements, and an existing one keeps the
// size it was created with, since its values are packed against those of the next property and
// cannot grow in place.
TEST(ShaderPropertySheet, SetArrayCapsToTheMaximumAndToThePreviousSize)
{
    LogCapture log;
    ShaderPropertySheet sheet(MemLabelId::Shader);
    std::vector<float> values(1024);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);

    EXPECT_GE(sheet.SetArray(Name("_Big"), kShaderPropertyFloat, values.data(), 1024, 0), 0);
    EXPECT_EQ(sheet.GetFloatArraySize(Name("_Big")), 1023);
    // The first number in this message is the size that was asked for, not the limit. The limit is
    // the second one.
    EXPECT_TRUE(log.Contains("Property (_Big) exceeds maximum allowed array size (1024). Cap to (1023)."));
    EXPECT_EQ(sheet.GetValueDataSize(), 1023u * 4);

    log.Clear();
    std::vector<float> ten(10, -1.0f);
    sheet.SetArray(Name("_Small"), kShaderPropertyFloat, ten.data(), 10, 0);
    // Asks for 1023 elements where 10 were reserved. Just the first 10 are copied, so the array
    // then holds 0 to 9.
    sheet.SetArray(Name("_Small"), kShaderPropertyFloat, values.data(), 1023, 0);
    EXPECT_TRUE(log.Contains("Property (_Small) exceeds previous array size (1023 vs 10). Cap to previous size."));
    EXPECT_EQ(sheet.GetFloatArraySize(Name("_Small")), 10);
    EXPECT_EQ(StoredFloats(sheet, Name("_Small"), kShaderPropertyFloat, 10), std::vector<float>(values.begin(), values.begin() + 10));
    // The neighbouring array is untouched by the capped copy.
    EXPECT_EQ(StoredFloats(sheet, Name("_Big"), kShaderPropertyFloat, 1023).back(), 1022.0f);

    // A shorter set writes only its own elements.
    sheet.SetArray(Name("_Small"), kShaderPropertyFloat, ten.data(), 2, 0);
    // The first two elements are the new -1 values. The third is still the 2 from the capped set,
    // and the array's size remains 10.
    EXPECT_EQ(StoredFloats(sheet, Name("_Small"), kShaderPropertyFloat, 3), (std::vector<float>{ -1, -1, 2 }));
}

// A null source is a request for zeros, not an error. It must overwrite what was there, so the
// array is first filled with ones. A count of zero adds no property, so the caller gets -1 instead
// of an index.
TEST(ShaderPropertySheet, SetArrayWithoutSourceZeroFillsAndCountZeroAddsNothing)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float ones[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    sheet.SetArray(Name("_V"), kShaderPropertyVector, ones, 2, 0);
    sheet.SetArray(Name("_V"), kShaderPropertyVector, nullptr, 2, 0);
    EXPECT_EQ(StoredFloats(sheet, Name("_V"), kShaderPropertyVector, 8), std::vector<float>(8, 0.0f));

    EXPECT_EQ(sheet.SetArray(Name("_None"), kShaderPropertyFloat, ones, 0, 0), -1);
    EXPECT_EQ(sheet.AddArray(Name("_None"), kShaderPropertyFloat, 0), -1);
    EXPECT_EQ(sheet.GetPropertyCount(), 1);
}

// The typed setters take an array together with a count, and the smaller of the two decides. Here
// 5 vectors are asked for but the array holds 1, so the property is created with size 1.
TEST(ShaderPropertySheet, TypedArraySettersNeverReadPastTheirArray)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    dynamic_array<Vector4f> vectors(MemLabelId::DynamicArray);
    vectors.push_back(Vector4f(1, 2, 3, 4));
    EXPECT_GE(sheet.SetVectorArray(Name("_V"), vectors, 5), 0);
    EXPECT_EQ(sheet.GetVectorArraySize(Name("_V")), 1);

    dynamic_array<Matrix4x4f> matrices(MemLabelId::DynamicArray);
    // The elements have no defined contents after this call, so both matrices are set before they
    // are passed on.
    matrices.resize_uninitialized(2);
    matrices[0].SetIdentity();
    matrices[1].SetZero();
    sheet.SetMatrixArray(Name("_M"), matrices, 2);
    const dynamic_array<Matrix4x4f> read = sheet.GetMatrixArray(Name("_M"));
    ASSERT_EQ(read.size(), 2u);
    // Element 5 is the second entry on the diagonal, which is 1 for the identity. Together with
    // the zero matrix after it, this shows that the elements keep their order and their 64-byte
    // spacing.
    EXPECT_EQ(read[0].m_Data[5], 1.0f);
    EXPECT_EQ(read[1].m_Data[0], 0.0f);
    EXPECT_EQ(read.get_memory_label(), MemLabelId::DynamicArray);
    EXPECT_EQ(sheet.GetMatrixArraySize(Name("_M")), 2);
    EXPECT_EQ(sheet.GetVectorArray(Name("_V"))[0], Vector4f(1, 2, 3, 4));
}

// AddArray only makes room. Unlike SetArray, it accepts a different size for an existing array
// without a message, and gives back the old index with the old size.
TEST(ShaderPropertySheet, AddArrayReservesOnceAndKeepsAnExistingProperty)
{
    LogCapture log;
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const int32_t index = sheet.AddArray(Name("_Arr"), kShaderPropertyMatrix, 3);
    EXPECT_EQ(sheet.GetValueDataSize(), 3u * 64);
    // Asking for 8 elements neither grows nor replaces the array of 3, so offsets that callers
    // already hold stay right.
    EXPECT_EQ(sheet.AddArray(Name("_Arr"), kShaderPropertyMatrix, 8), index);
    EXPECT_EQ(sheet.GetMatrixArraySize(Name("_Arr")), 3);
    EXPECT_TRUE(log.entries().empty());

    sheet.AddArray(Name("_Huge"), kShaderPropertyFloat, 5000);
    EXPECT_EQ(sheet.GetFloatArraySize(Name("_Huge")), 1023);
    EXPECT_TRUE(log.Contains("Property (_Huge) exceeds maximum allowed array size (5000). Cap to (1023)."));
}

// One call spreads an array of structs over several properties. Element i of a property comes from
// the record base plus i times the stride plus that property's offset, so with 20-byte records the
// second color starts at byte 24.
TEST(ShaderPropertySheet, InterleavedArraysFillFromRecordsAndSkipTooSmallOnes)
{
    struct Instance
    {
        float weight;
        float color[4];
    };
    const Instance instances[3] = { { 1, { 1, 2, 3, 4 } }, { 2, { 5, 6, 7, 8 } }, { 3, { 9, 10, 11, 12 } } };
    LogCapture log;
    ShaderPropertySheet sheet(MemLabelId::Shader);
    // An existing array whose value buffer moves when the next properties are added.
    sheet.AddArray(Name("_Weight"), kShaderPropertyFloat, 3);
    sheet.AddArray(Name("_Short"), kShaderPropertyFloat, 2);

    const FastPropertyName names[] = { Name("_Weight"), Name("_Short"), Name("_InstColor") };
    const int32_t types[] = { kShaderPropertyFloat, kShaderPropertyFloat, kShaderPropertyVector };
    // Offsets inside one record, matched by position with the names and types. Two properties may
    // read the same field, as _Weight and _Short do.
    const int32_t offsets[] = { offsetof(Instance, weight), offsetof(Instance, weight), offsetof(Instance, color) };
    sheet.SetArraysInterleaved(names, types, -1, offsets, reinterpret_cast<const uint8_t*>(instances), sizeof(Instance), 3, 0);
    EXPECT_EQ(sheet.GetPropertyCount(), 2) << "a negative property count fills nothing";
    // Three records go to three properties. _Weight has room, _InstColor is created with 3
    // elements, and _Short has room for 2 and is skipped whole instead of being cut. Adding
    // _InstColor can move the buffer, so a destination pointer taken before that add must not be
    // used after it.
    sheet.SetArraysInterleaved(names, types, 3, offsets, reinterpret_cast<const uint8_t*>(instances), sizeof(Instance), 3, 0);

    EXPECT_EQ(StoredFloats(sheet, Name("_Weight"), kShaderPropertyFloat, 3), (std::vector<float>{ 1, 2, 3 }));
    EXPECT_EQ(sheet.GetVectorArraySize(Name("_InstColor")), 3);
    EXPECT_EQ(StoredFloats(sheet, Name("_InstColor"), kShaderPropertyVector, 12),
              (std::vector<float>{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }));
    EXPECT_TRUE(log.Contains("Property (_Short) exceeds previous array size (3 vs 2). Skipping property."));
}

// A descriptor can hold a known type and 1 to 1023 elements, and anything else is refused with an
// error. AddProperty does not cap: 1024 fails here, while SetArray and AddArray would cut it to
// 1023.
TEST(ShaderPropertySheet, PropertiesThatCannotBeDescribedAreRefused)
{
    LogCapture log;
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float values[4] = {};
    EXPECT_EQ(sheet.AddProperty(Name("_X"), kShaderPropertyTypeCount, 1), -1);
    EXPECT_EQ(sheet.AddProperty(Name("_X"), -1, 1), -1);
    EXPECT_EQ(sheet.SetArray(Name("_X"), 9, values, 1, 0), -1);
    EXPECT_EQ(sheet.AddProperty(Name("_X"), kShaderPropertyFloat, 1024), -1);
    EXPECT_EQ(sheet.AddProperty(Name("_X"), kShaderPropertyFloat, 0), -1);
    // Interleaved arrays are not capped: too many elements leave the property out.
    const FastPropertyName names[] = { Name("_X") };
    const int32_t types[] = { kShaderPropertyFloat };
    const int32_t offsets[] = { 0 };
    // Room for all 2000 records of 4 bytes, so the source is large enough and the refusal comes
    // from the element count.
    std::vector<uint8_t> records(2000 * 4);
    sheet.SetArraysInterleaved(names, types, 1, offsets, records.data(), 4, 2000, 0);
    EXPECT_EQ(sheet.GetPropertyCount(), 0);
    EXPECT_EQ(sheet.GetValueDataSize(), 0u);
    // One error for each refused request: the five calls above and the interleaved one.
    EXPECT_EQ(log.entries().size(), 6u);
    for (const LogCapture::Entry& entry : log.entries())
        EXPECT_EQ(entry.mode, kLogError) << entry.message;
}

// Offsets share the descriptor with other bits, so they have an upper bound, and with it the
// buffer. The test fills the sheet with the largest matrix arrays, 65472 bytes each, until no
// further one fits.
TEST(ShaderPropertySheet, ValueBufferStopsAtTheOffsetLimit)
{
    LogCapture log;
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const size_t arrayBytes = 1023 * 64;
    // Rounds down, so this many arrays fit within the limit and one more would pass it.
    const size_t fitting = ShaderPropertySheet::kMaxValueBytes / arrayBytes;
    for (size_t i = 0; i < fitting; ++i)
    {
        const std::string name = "_M" + std::to_string(i);
        ASSERT_GE(sheet.AddArray(Name(name.c_str()), kShaderPropertyMatrix, 1023), 0) << i;
    }
    const size_t full = sheet.GetValueDataSize();
    EXPECT_EQ(sheet.AddArray(Name("_OneTooMany"), kShaderPropertyMatrix, 1023), -1);
    // The failed add must leave neither a property nor reserved bytes behind. A float of 4 bytes
    // still fits in the remaining room, and the size check below expects growth by just those 4.
    EXPECT_GE(sheet.SetFloat(Name("_OneTooMany"), 0, 1.0f), 0);
    EXPECT_EQ(sheet.GetValueDataSize(), full + 4);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.Contains("_OneTooMany"));
    for (int32_t i = 0; i < sheet.GetPropertyCount(); ++i)
        EXPECT_LE(static_cast<size_t>(ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(i))), ShaderPropertySheet::kMaxValueBytes);
}

TEST(ShaderPropertySheet, AppendWithoutLookupAddsEvenWhenPresent)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    sheet.SetFloat(Name("_F"), 0, 1.0f);
    EXPECT_EQ(sheet.FindOrAddProperty(Name("_F"), kShaderPropertyFloat, 1, 0), 0);
    // This flag makes the call append without searching first. The caller takes over the duty of
    // knowing whether the name is already there.
    EXPECT_EQ(sheet.FindOrAddProperty(Name("_G"), kShaderPropertyFloat, 4, kShaderPropertyAppendWithoutLookup), 1);
    EXPECT_EQ(sheet.GetFloatArraySize(Name("_G")), 4);
    // A found property keeps its size whatever the caller asks.
    EXPECT_EQ(sheet.FindOrAddProperty(Name("_G"), kShaderPropertyFloat, 9, 0), 1);
    EXPECT_EQ(sheet.GetFloatArraySize(Name("_G")), 4);
}

// Hashes are computed on request and setters do not touch them, so whoever changes a sheet has to
// call ComputeHash before comparing. The content hash covers values and layout; the layout hash
// leaves the values out.
TEST(ShaderPropertySheet, HashesFollowContentNotSetterCalls)
{
    const auto fill = [](ShaderPropertySheet& sheet, float value) {
        const float vector[4] = { 1, 2, 3, 4 };
        sheet.SetFloat(Name("_A"), 0, value);
        sheet.SetVector(Name("_B"), vector, 0);
        sheet.SetInt(Name("_C"), 5, 0);
    };
    ShaderPropertySheet first(MemLabelId::Shader);
    // A different memory label, to show that where a sheet allocates has no part in its hash.
    ShaderPropertySheet second(MemLabelId::Material);
    ShaderPropertySheet other(MemLabelId::Shader);
    fill(first, 0.5f);
    fill(second, 0.5f);
    fill(other, 0.75f);

    EXPECT_EQ(first.GetContentHash(), 0) << "setters leave the hashes alone";
    const int32_t hash = first.ComputeHash();
    EXPECT_NE(hash, 0);
    EXPECT_EQ(first.GetContentHash(), hash);
    EXPECT_EQ(second.ComputeHash(), hash);
    EXPECT_NE(other.ComputeHash(), hash);
    // The sheets differ only in the value of _A, so the content hashes differ while the layout
    // hashes agree.
    EXPECT_EQ(other.GetLayoutHash(), first.GetLayoutHash());

    ShaderPropertySheet reordered(MemLabelId::Shader);
    // Setting _C first puts its value at offset 0, with _A at 4 and _B at 8. The later set of _C
    // in fill finds it and does not move it. Names, types and values then match the first sheet,
    // but the offsets do not, and that alone changes both hashes.
    reordered.SetInt(Name("_C"), 5, 0);
    fill(reordered, 0.5f);
    EXPECT_NE(reordered.ComputeHash(), hash);
    EXPECT_NE(reordered.GetLayoutHash(), first.GetLayoutHash());

    first.Clear(true);
    EXPECT_EQ(first.GetContentHash(), 0);
    EXPECT_EQ(first.ComputeHash(), 0);
}

// Copying takes over properties, values, hashes and flag, but not the memory label or the
// reference count, which belong to the new sheet.
TEST(ShaderPropertySheet, CopiesAreIndependentAndKeepHashesAndFlag)
{
    ShaderPropertySheet source(MemLabelId::Shader);
    source.SetFloat(Name("_A"), 0, 1.0f);
    source.AddProperty(Name("_Tex"), kShaderPropertyTexture, 1);
    source.ComputeHash();
    // A new sheet starts with flag 1, so 0 shows that the flag was really copied.
    source.SetFlag(0);

    ShaderPropertySheet copy(MemLabelId::Material, source);
    EXPECT_EQ(copy.GetMemoryLabel(), MemLabelId::Material);
    EXPECT_EQ(copy.GetReferenceCount(), 1);
    EXPECT_EQ(copy.GetFlag(), 0);
    EXPECT_EQ(copy.GetContentHash(), source.GetContentHash());
    EXPECT_EQ(copy.GetLayoutHash(), source.GetLayoutHash());
    EXPECT_EQ(copy.ComputeHash(), source.GetContentHash());

    // The first set changes a value in place and the second grows the sheet, so both ways of
    // writing are shown to leave the source alone.
    copy.SetFloat(Name("_A"), 0, 2.0f);
    copy.SetFloat(Name("_B"), 0, 3.0f);
    EXPECT_EQ(StoredFloat(source, Name("_A")), 1.0f);
    EXPECT_EQ(source.GetPropertyCount(), 2);

    ShaderPropertySheet target(MemLabelId::Shader);
    // The target starts with more properties than it will receive. CopyProperties replaces and
    // does not merge, so the five must be gone and exactly three remain.
    for (int i = 0; i < 5; ++i)
        target.SetFloat(Name(("_T" + std::to_string(i)).c_str()), 0, 1.0f);
    target.CopyProperties(copy);
    EXPECT_EQ(target.GetPropertyCount(), 3);
    EXPECT_EQ(StoredFloat(target, Name("_A")), 2.0f);
    EXPECT_EQ(target.GetPropertyOffset(Name("_T0"), kShaderPropertyFloat), -1);
    EXPECT_EQ(target.GetFlag(), 0);
}

// Clearing resets ranges, values and hashes whether or not the memory is kept. The flag survives,
// so a caller that wants the starting value has to set it again.
TEST(ShaderPropertySheet, ClearEmptiesButKeepsTheFlag)
{
    for (bool keepMemory : { true, false })
    {
        SCOPED_TRACE(keepMemory);
        ShaderPropertySheet sheet(MemLabelId::Shader);
        sheet.SetFloat(Name("_A"), 0, 1.0f);
        sheet.AddProperty(Name("_Tex"), kShaderPropertyTexture, 1);
        sheet.ComputeHash();
        sheet.SetFlag(7);
        sheet.Clear(keepMemory);
        EXPECT_EQ(sheet.GetPropertyCount(), 0);
        for (int32_t type = 0; type < kShaderPropertyTypeCount; ++type)
            EXPECT_EQ(sheet.GetTypeBegin(type), 0);
        EXPECT_EQ(sheet.GetValueDataSize(), 0u);
        EXPECT_EQ(sheet.GetContentHash(), 0);
        EXPECT_EQ(sheet.GetFlag(), 7);
        EXPECT_EQ(sheet.GetPropertyOffset(Name("_A"), kShaderPropertyFloat), -1);
        // Refilling starts the offsets over.
        sheet.SetFloat(Name("_B"), 0, 2.0f);
        EXPECT_EQ(sheet.GetPropertyOffset(Name("_B"), kShaderPropertyFloat), 0);
    }
}

// A sheet is created with one reference that belongs to its creator, so one Retain needs two calls
// to Release. The pointer must not be used after the second.
TEST(ShaderPropertySheet, SharedSheetIsFreedByTheLastRelease)
{
    ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    sheet->SetFloat(Name("_A"), 0, 1.0f);
    sheet->Retain();
    EXPECT_EQ(sheet->GetReferenceCount(), 2);
    sheet->Release();
    EXPECT_EQ(sheet->GetReferenceCount(), 1);
    EXPECT_EQ(StoredFloat(*sheet, Name("_A")), 1.0f);
    sheet->Release(); // the leak checker and ASan see a missed or double free
}

// The result takes its properties from the first sheet. A float or vector missing in the second
// blends towards zero, so _OnlyFrom goes from 8 to 4 at one half. Integers are not blended and do
// not appear, nor do properties found only in the second sheet.
TEST(ShaderPropertySheet, LerpBlendsFloatsAndVectorsOfTheSource)
{
    ColorSpaceScope linear(kLinear);
    ShaderPropertySheet from(MemLabelId::Shader);
    ShaderPropertySheet to(MemLabelId::Shader);
    ShaderPropertySheet result(MemLabelId::Shader);
    const float fromVector[4] = { 0, 0, 0, 0 };
    const float toVector[4] = { 1, 1, 1, 1 };
    from.SetFloat(Name("_Plain"), 0, 2.0f);
    to.SetFloat(Name("_Plain"), 0, 4.0f);
    from.SetFloat(Name("_Tint"), kShaderPropertyColor, 0.0f);
    to.SetFloat(Name("_Tint"), kShaderPropertyColor, 1.0f);
    from.SetFloat(Name("_OnlyFrom"), 0, 8.0f);
    from.SetVector(Name("_Color"), fromVector, kShaderPropertyColor);
    to.SetVector(Name("_Color"), toVector, kShaderPropertyColor);
    from.SetInt(Name("_Int"), 3, 0);
    to.SetFloat(Name("_OnlyTo"), 0, 1.0f);

    result.Lerp(from, to, 0.5f);

    EXPECT_EQ(StoredFloat(result, Name("_Plain")), 3.0f);
    // Colours blend linear values: the gamma 0.735 of linear 0.5 goes back to 0.5.
    EXPECT_NEAR(StoredFloat(result, Name("_Tint")), 0.5f, 1e-5f);
    EXPECT_NE(result.GetDescriptor(result.FindPropertyIndex(Name("_Tint"), kShaderPropertyFloat)) & ShaderPropertyDescriptor::kColor, 0u);
    EXPECT_EQ(StoredFloat(result, Name("_OnlyFrom")), 4.0f);
    const Vector4f color = StoredVector(result, Name("_Color"));
    EXPECT_NEAR(color.x, 0.5f, 1e-5f);
    EXPECT_EQ(color.w, 0.5f);
    EXPECT_EQ(result.GetPropertyOffset(Name("_Int"), kShaderPropertyInt), -1);
    EXPECT_EQ(result.GetPropertyOffset(Name("_OnlyTo"), kShaderPropertyFloat), -1);

    // Blending a sheet into itself overwrites its own values.
    from.Lerp(from, to, 1.0f);
    EXPECT_EQ(StoredFloat(from, Name("_Plain")), 4.0f);
    EXPECT_EQ(StoredFloat(from, Name("_OnlyFrom")), 0.0f);
}

// Writes a sheet to a flat block, reads it into another and compares lookups and hashes. ReadFlat
// makes the sheet refer to the caller's block, so the block has to outlive that use, and the first
// write must move the sheet to memory of its own.
TEST(ShaderPropertySheet, FlatBlockRoundTripsLookupsAndHashes)
{
    ColorSpaceScope gamma(kGamma);
    ShaderPropertySheet source(MemLabelId::Shader);
    const float vector[4] = { 1, 2, 3, 4 };
    source.SetFloat(Name("_A"), 0, 0.5f);
    source.SetVector(Name("_V"), vector, 0);
    source.SetInt(Name("_I"), 9, 0);
    source.AddArray(Name("_Arr"), kShaderPropertyFloat, 5);
    // The null source fills the array with zeros, so the hash and the block are made from known
    // values.
    source.SetArray(Name("_Arr"), kShaderPropertyFloat, nullptr, 5, 0);
    source.ComputeHash();
    const size_t count = static_cast<size_t>(source.GetPropertyCount());
    // Each property costs 8 bytes beside its values: a 4-byte name and a 4-byte descriptor. Here
    // that is 44 bytes of values, 32 for four properties and the fixed 40, 116 in all.
    ASSERT_EQ(source.GetFlatSize(), source.GetValueDataSize() + 8 * count + 40);

    // Words and not bytes, which gives the block 4-byte alignment. The division is exact because
    // each part of the block is a multiple of 4 bytes.
    std::vector<uint32_t> storage(source.GetFlatSize() / 4);
    source.WriteFlat(storage.data());
    // A copy taken before any sheet borrows the block. The comparisons further down use it to
    // detect writes that go through to the borrowed memory.
    const std::vector<uint32_t> written = storage;

    ShaderPropertySheet read(MemLabelId::Shader);
    // Something for ReadFlat to throw away, since it must replace the contents and not add to
    // them.
    read.SetFloat(Name("_Stale"), 0, 1.0f);
    ASSERT_TRUE(read.ReadFlat(storage.data(), storage.size() * 4));
    EXPECT_EQ(read.GetPropertyCount(), source.GetPropertyCount());
    EXPECT_EQ(read.GetPropertyOffset(Name("_Stale"), kShaderPropertyFloat), -1);
    for (const char* name : { "_A", "_V", "_I", "_Arr" })
    {
        for (int32_t type = 0; type < kShaderPropertyTypeCount; ++type)
            EXPECT_EQ(read.GetPropertyOffset(Name(name), type), source.GetPropertyOffset(Name(name), type)) << name << type;
    }
    EXPECT_EQ(read.GetContentHash(), source.GetContentHash());
    EXPECT_EQ(read.GetLayoutHash(), source.GetLayoutHash());
    EXPECT_EQ(read.ComputeHash(), source.GetContentHash());
    EXPECT_EQ(StoredVector(read, Name("_V")), Vector4f(1, 2, 3, 4));
    EXPECT_EQ(read.GetFlatSize(), source.GetFlatSize());

    // Writing the borrowed sheet, whatever the path, leaves the block as it was.
    read.SetFloat(Name("_A"), kShaderPropertyColor, 0.25f);
    read.SetFloat(Name("_New"), 0, 0.25f);
    EXPECT_EQ(StoredFloat(read, Name("_A")), 0.25f);
    EXPECT_EQ(storage, written);

    ShaderPropertySheet cleared(MemLabelId::Shader);
    cleared.ReadFlat(storage.data(), storage.size() * 4);
    // Clearing with memory kept must not treat the borrowed block as a buffer to reuse, or the
    // next set would write into it.
    cleared.Clear(true);
    cleared.SetFloat(Name("_Z"), 0, 7.0f);
    EXPECT_EQ(storage, written);

    ShaderPropertySheet smaller(MemLabelId::Shader);
    smaller.SetInt(Name("_Z"), 7, 0);
    ShaderPropertySheet overwritten(MemLabelId::Shader);
    overwritten.ReadFlat(storage.data(), storage.size() * 4);
    // The smaller contents would fit in the space the borrowed block takes up, so this would
    // overwrite the block if the copy reused that space without checking who owns it.
    overwritten.CopyProperties(smaller);
    EXPECT_EQ(overwritten.GetPropertyCount(), 1);
    EXPECT_EQ(storage, written);
}

// Streams built from sheets read off the command stream are planned by layout
// version: a re-read of one layout keeps the number, any other layout gets a new one.
TEST(ShaderPropertySheet, FlatBlockWithTheLastReadLayoutKeepsItsLayoutVersion)
{
    const float vector[4] = { 1, 2, 3, 4 };
    const auto fillBase = [&](ShaderPropertySheet& sheet) {
        sheet.SetFloat(Name("_A"), 0, 0.5f);
        sheet.SetVector(Name("_V"), vector, 0);
    };
    const auto flat = [](const ShaderPropertySheet& sheet) {
        std::vector<uint32_t> block(sheet.GetFlatSize() / 4);
        sheet.WriteFlat(block.data());
        return block;
    };
    const struct
    {
        const char* what;
        // The fill functions capture the vector and fillBase by reference, so both have to live as
        // long as this table does.
        std::function<void(ShaderPropertySheet&)> fill;
        // Just the first row repeats the layout. Each other row changes one part of it: a name, a
        // type, the offsets, an array size or the number of properties. In the row with another
        // order the names per type are the same, but _V moves to offset 0 and _A to 16.
        bool sameLayout;
    } cases[] = {
        { "other values", [&](ShaderPropertySheet& sheet) { sheet.SetFloat(Name("_A"), 0, 2.0f); sheet.SetVector(Name("_V"), vector, 0); }, true },
        { "another name", [&](ShaderPropertySheet& sheet) { sheet.SetFloat(Name("_B"), 0, 0.5f); sheet.SetVector(Name("_V"), vector, 0); }, false },
        { "another type", [&](ShaderPropertySheet& sheet) { sheet.SetInt(Name("_A"), 1, 0); sheet.SetVector(Name("_V"), vector, 0); }, false },
        { "the values in another order", [&](ShaderPropertySheet& sheet) { sheet.SetVector(Name("_V"), vector, 0); sheet.SetFloat(Name("_A"), 0, 0.5f); }, false },
        { "a longer array", [&](ShaderPropertySheet& sheet) { sheet.AddArray(Name("_A"), kShaderPropertyFloat, 2); sheet.SetVector(Name("_V"), vector, 0); }, false },
        { "one property more", [&](ShaderPropertySheet& sheet) { fillBase(sheet); sheet.SetInt(Name("_I"), 1, 0); }, false },
    };
    ShaderPropertySheet base(MemLabelId::Shader);
    fillBase(base);
    const std::vector<uint32_t> baseBlock = flat(base);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShaderPropertySheet source(MemLabelId::Shader);
        c.fill(source);
        const std::vector<uint32_t> block = flat(source);
        ShaderPropertySheet first(MemLabelId::Shader);
        ShaderPropertySheet second(MemLabelId::Shader);
        // Reading the base block again in each round makes it the last read layout, so the second
        // read is compared with it and not with the block of the previous row.
        ASSERT_TRUE(first.ReadFlat(baseBlock.data(), baseBlock.size() * 4));
        ASSERT_TRUE(second.ReadFlat(block.data(), block.size() * 4));
        EXPECT_EQ(first.GetLayoutVersion() == second.GetLayoutVersion(), c.sameLayout);
        // The number is given out when a block is read and is not carried inside it, so even a
        // faithful copy of the source's layout has a different one.
        EXPECT_NE(second.GetLayoutVersion(), source.GetLayoutVersion());
    }

    // A read sheet whose layout then changes leaves the number to the layout it had.
    ShaderPropertySheet first(MemLabelId::Shader);
    ShaderPropertySheet changed(MemLabelId::Shader);
    ASSERT_TRUE(first.ReadFlat(baseBlock.data(), baseBlock.size() * 4));
    ASSERT_TRUE(changed.ReadFlat(baseBlock.data(), baseBlock.size() * 4));
    // This sheet must take a new number and leave the remembered layout as it was. If it altered
    // the remembered one, the read below would no longer match the base block.
    changed.SetInt(Name("_I"), 1, 0);
    EXPECT_NE(changed.GetLayoutVersion(), first.GetLayoutVersion());
    ShaderPropertySheet again(MemLabelId::Shader);
    ASSERT_TRUE(again.ReadFlat(baseBlock.data(), baseBlock.size() * 4));
    EXPECT_EQ(again.GetLayoutVersion(), first.GetLayoutVersion());
}

// ReadFlat has to check the size and the type boundaries before it follows them. After a refusal
// the sheet is empty, not left with its earlier contents, and one message is logged.
TEST(ShaderPropertySheet, FlatBlockThatDoesNotHoldItsCountIsRefused)
{
    ShaderPropertySheet source(MemLabelId::Shader);
    source.SetFloat(Name("_A"), 0, 0.5f);
    source.SetFloat(Name("_B"), 0, 0.5f);
    std::vector<uint32_t> storage(source.GetFlatSize() / 4);
    source.WriteFlat(storage.data());

    std::vector<uint32_t> descending = storage;
    // The boundaries come first in the block and must not decrease. With two floats the ones after
    // this are 2, so a 5 here breaks the order.
    descending[1] = 5; // the float range would end after the vector range
    const struct
    {
        const char* what;
        // A reference, so the rows share the two vectors above instead of copying them. The size
        // is given apart from it, which lets a row claim fewer bytes than the vector holds.
        const std::vector<uint32_t>& block;
        size_t size;
    } cases[] = {
        { "shorter than the fixed part", storage, 36 },
        { "shorter than its names and descriptors", storage, 40 + 8 },
        { "boundaries out of order", descending, storage.size() * 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ShaderPropertySheet read(MemLabelId::Shader);
        read.SetFloat(Name("_Stale"), 0, 1.0f);
        EXPECT_FALSE(read.ReadFlat(c.block.data(), c.size));
        EXPECT_EQ(read.GetPropertyCount(), 0);
        EXPECT_EQ(log.entries().size(), 1u);
    }
}

// Blocks come off the command stream: a descriptor must not send lookups
// outside the block's values, also when the block repeats the last read layout.
TEST(ShaderPropertySheet, FlatBlockWhosePropertiesPointOutsideItsValuesIsRefused)
{
    namespace Descriptor = ShaderPropertyDescriptor;
    const float vector[4] = { 1, 2, 3, 4 };
    ShaderPropertySheet source(MemLabelId::Shader);
    source.SetFloat(Name("_A"), 0, 0.5f);
    source.SetVector(Name("_V"), vector, 0);
    source.AddArray(Name("_Arr"), kShaderPropertyFloat, 3);
    const size_t count = static_cast<size_t>(source.GetPropertyCount());
    // The values take 32 bytes: _A at 0, _V at 4 and the three floats of _Arr at 20. The bad
    // offsets in the table are chosen around this end.
    const uint32_t valueBytes = static_cast<uint32_t>(source.GetValueDataSize());
    const int32_t a = source.FindPropertyIndex(Name("_A"), kShaderPropertyFloat);
    const int32_t v = source.FindPropertyIndex(Name("_V"), kShaderPropertyVector);
    const int32_t array = source.FindPropertyIndex(Name("_Arr"), kShaderPropertyFloat);
    // The array's values are the last ones.
    ASSERT_EQ(Descriptor::Offset(source.GetDescriptor(array)) + 12u, valueBytes);
    std::vector<uint32_t> good(source.GetFlatSize() / 4);
    source.WriteFlat(good.data());
    // In words: the boundaries come first, then one name per property, then one descriptor per
    // property in index order.
    const size_t firstDescriptor = ShaderPropertySheet::kBoundaryCount + count;

    // Changes one descriptor in a fresh copy of the good block, so each row has a single defect
    // and the rows do not affect each other.
    const auto withDescriptor = [&](int32_t index, uint32_t descriptor) {
        std::vector<uint32_t> block = good;
        block[firstDescriptor + static_cast<size_t>(index)] = descriptor;
        return block;
    };
    std::vector<uint32_t> shortValues = good;
    // The array still claims bytes 20 to 32 while 28 are left. Names and descriptors equal those
    // of the block read just before, so recognizing a known layout must not skip the check against
    // the value size.
    shortValues.erase(shortValues.end() - 3); // the last value word; the two hashes stay
    const struct
    {
        const char* what;
        std::vector<uint32_t> block;
        // A property has to end within the values, not just start there. A vector at offset 28
        // starts inside the 32 bytes but ends at 44, and an array of 4 floats at 20 ends at 36.
        // The row with the largest offset and size checks that their sum is not cut short by
        // overflow.
        bool accepted;
    } cases[] = {
        { "every property inside its values", good, true },
        { "colour and companion bits on a property inside its values",
          withDescriptor(v, source.GetDescriptor(v) | Descriptor::kColor | Descriptor::kCompanion), true },
        { "an offset at the end of the values", withDescriptor(a, Descriptor::Make(valueBytes, 1)), false },
        { "an offset past the end of the values", withDescriptor(a, Descriptor::Make(valueBytes + 64, 1)), false },
        { "a vector whose last twelve bytes are past the end", withDescriptor(v, Descriptor::Make(valueBytes - 4, 1)), false },
        { "an array one element longer than its values",
          withDescriptor(array, Descriptor::Make(static_cast<uint32_t>(Descriptor::Offset(source.GetDescriptor(array))), 4)), false },
        { "offset and array size at their largest",
          withDescriptor(array, Descriptor::Make(Descriptor::kOffsetMask, Descriptor::kMaxArraySize)), false },
        { "every descriptor bit set", withDescriptor(a, ~0u), false },
        { "the last read layout with fewer value bytes", shortValues, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShaderPropertySheet last(MemLabelId::Shader);
        // Makes the good layout the last one read before each row, so that the path for a repeated
        // layout is open to the blocks that resemble it.
        ASSERT_TRUE(last.ReadFlat(good.data(), good.size() * 4));
        // Opened after the good block is read, so that the counts below cover just the read under
        // test.
        LogCapture log;
        ShaderPropertySheet read(MemLabelId::Shader);
        read.SetFloat(Name("_Stale"), 0, 1.0f);
        EXPECT_EQ(read.ReadFlat(c.block.data(), c.block.size() * 4), c.accepted);
        EXPECT_EQ(read.GetPropertyCount(), c.accepted ? source.GetPropertyCount() : 0);
        EXPECT_EQ(log.Count("points outside"), c.accepted ? 0 : 1);
        EXPECT_EQ(log.entries().size(), c.accepted ? 0u : 1u);
    }
}

// With room reserved for the properties and their bytes, further adds must leave the value buffer
// where it is. Code that keeps a pointer to the values while adding relies on this.
TEST(ShaderPropertySheet, ReservingKeepsAddsFromReallocating)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    sheet.Reserve(8);
    // Enough for 8 vectors, 128 bytes. The test uses 116: one float and seven vectors.
    sheet.ReserveValueBytes(8 * 16);
    sheet.SetFloat(Name("_First"), 0, 1.0f);
    // Taken after the first add, so that the buffer is already in use when its address is noted.
    const uint8_t* values = sheet.GetValueData();
    for (int i = 0; i < 7; ++i)
    {
        const float vector[4] = {};
        sheet.SetVector(Name(("_V" + std::to_string(i)).c_str()), vector, 0);
    }
    EXPECT_EQ(sheet.GetValueData(), values);
}
