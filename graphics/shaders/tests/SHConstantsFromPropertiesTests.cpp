/*
 * Tests how seven spherical-harmonics shader vectors are read from a property sheet, with a fixed
 * default for each vector the sheet does not set. The helpers run the function under test on a
 * prefilled array and build the expected defaults, so results are compared as whole arrays. The
 * first test pins the consecutive builtin indices of the names, which the last test relies on to
 * address the vectors just outside the range.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/shaders/SHConstantsFromProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
    // The order is the slot order of the output: SHAg is slot 1 and SHC is slot 6.
    const char* const kSHNames[] = { "zeroza_SHAr", "zeroza_SHAg", "zeroza_SHAb", "zeroza_SHBr", "zeroza_SHBg", "zeroza_SHBb", "zeroza_SHC" };

    // Both tables are set up before the name is built, on each call, so no test depends on another
    // having run first.
    FastPropertyName Name(const char* text)
    {
        CreateBuiltinParamNames();
        InitPropertyNameTable();
        return FastPropertyName(text);
    }

    // Builds a name from the tag and an index alone, which reaches builtin vectors whose text the
    // test does not know.
    FastPropertyName BuiltinVector(int32_t index)
    {
        FastPropertyName name;
        name.index = static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | static_cast<uint32_t>(index));
        return name;
    }

    std::vector<Vector4f> Constants(const ShaderPropertySheet* sheet)
    {
        // The -9 filling makes a slot that was left unwritten differ from the defaults.
        std::vector<Vector4f> out(SphericalHarmonicsL2::kShaderVectorCount, Vector4f(-9, -9, -9, -9));
        GetSHConstantsFromProperties(sheet, out.data());
        return out;
    }

    std::vector<Vector4f> Defaults()
    {
        std::vector<Vector4f> defaults(SphericalHarmonicsL2::kShaderVectorCount);
        defaults.back().w = 1.0f;
        return defaults;
    }
}

TEST(SHConstantsFromProperties, SevenNamesAreConsecutiveBuiltinVectors)
{
    for (int32_t i = 0; i < SphericalHarmonicsL2::kShaderVectorCount; ++i)
    {
        const FastPropertyName name = Name(kSHNames[i]);
        EXPECT_TRUE(name.IsBuiltinVector()) << kSHNames[i];
        EXPECT_EQ(name.BuiltinIndex(), Name(kSHNames[0]).BuiltinIndex() + i) << kSHNames[i];
    }
}

TEST(SHConstantsFromProperties, NullOrEmptySheetGivesTheDefaults)
{
    EXPECT_EQ(Constants(nullptr), Defaults());
    ShaderPropertySheet empty(MemLabelId::Shader);
    EXPECT_EQ(Constants(&empty), Defaults());
}

TEST(SHConstantsFromProperties, SheetVectorsOverrideExactlyTheirOwnSlot)
{
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const float shag[4] = { 1, 2, 3, 4 };
    const float shc[4] = { 5, 6, 7, 0 };
    const float other[4] = { 8, 8, 8, 8 };
    sheet.SetVector(Name("_Color"), other, 0);
    sheet.SetVector(Name("zeroza_SHAg"), shag, 0);
    sheet.SetVector(Name("zeroza_SHC"), shc, 0);
    // Neighbouring builtin vectors, and a float under one of the seven names, are not read.
    sheet.SetVector(BuiltinVector(Name("zeroza_SHAr").BuiltinIndex() - 1), other, 0);
    sheet.SetVector(BuiltinVector(Name("zeroza_SHC").BuiltinIndex() + 1), other, 0);
    sheet.SetFloat(Name("zeroza_SHBr"), 0, 8.0f);

    std::vector<Vector4f> expected = Defaults();
    expected[1] = Vector4f(1, 2, 3, 4);
    // The w of 0 replaces the default 1, which shows that all four components come from the sheet.
    expected[6] = Vector4f(5, 6, 7, 0);
    EXPECT_EQ(Constants(&sheet), expected);
}
