/*
 * Checks the lookup from built-in parameter names to indices and back for four kinds: per-draw
 * matrices, vectors, matrices and textures. Each kind is a small record of function pointers, so
 * one loop can run the same checks on all of them and label its failures. The fixture creates the
 * lookup tables before each test and never destroys them, which relies on a repeated create being
 * harmless. The set-up and clean-up test destroys them itself, then creates them again before it
 * ends.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "graphics/device/BuiltinParamNames.h"

namespace
{
    // An index has meaning only together with its kind: glstate_matrix_projection is 0 among the
    // matrices but 4 among the per-draw matrices.
    struct ParamKind
    {
        const char* label;
        // Returns true and writes the index on a hit; on a miss returns false and leaves the index
        // untouched.
        bool (*find)(const char*, int32_t*);
        const char* (*name)(int32_t);
        // Valid indices run from 0 to count - 1, so count itself is the first index without a
        // name.
        int32_t count;
    };

    const ParamKind kPerDrawMatrices{ "per-draw matrix", &FindBuiltinPerDrawMatrix, &GetBuiltinPerDrawMatrixName, kBuiltinPerDrawMatrixCount };
    const ParamKind kVectors{ "vector", &FindBuiltinVector, &GetBuiltinVectorName, kBuiltinVectorParamCount };
    const ParamKind kMatrices{ "matrix", &FindBuiltinMatrix, &GetBuiltinMatrixName, kBuiltinMatrixParamCount };
    const ParamKind kTextures{ "texture", &FindBuiltinTexture, &GetBuiltinTextureName, kBuiltinTextureParamCount };
    // The looping tests reach only the kinds listed here; a kind left out is skipped without any
    // failure.
    const ParamKind* const kAllKinds[] = { &kPerDrawMatrices, &kVectors, &kMatrices, &kTextures };

    class BuiltinParamNamesTest : public ::testing::Test
    {
    protected:
        void SetUp() override { CreateBuiltinParamNames(); }
    };
}

TEST_F(BuiltinParamNamesTest, NamesAliasesAndArrayNamesFindTheirIndex)
{
    struct Case
    {
        const ParamKind& kind;
        const char* name;
        int32_t index;
        // Differs from name when name is an alias or an array name without its element number.
        const char* canonical;
    };
    // Array elements have consecutive indices, so an alias lands at base plus element:
    // glstate_light3_attenuation is 24 + 3 = 27 and _World2Shadow3 is 6 + 3 = 9. A bare array name
    // such as _ShadowOffsets gives element 0.
    const Case cases[] = {
        { kVectors, "zeroza_LightColor0", 0, "zeroza_LightColor0" },
        { kVectors, "zeroza_LightAtten7", 31, "zeroza_LightAtten7" },
        { kVectors, "zeroza_ProbesOcclusion", 47, "zeroza_ProbesOcclusion" },
        { kVectors, "zeroza_LightmapST", 66, "zeroza_LightmapST" },
        { kVectors, "zeroza_DynamicLightmapST", 67, "zeroza_DynamicLightmapST" },
        { kVectors, "_Time", 75, "_Time" },
        { kVectors, "zeroza_HalfStereoSeparation", 120, "zeroza_HalfStereoSeparation" },
        { kVectors, "glstate_light0_diffuse", 0, "zeroza_LightColor0" },
        { kVectors, "glstate_light1_position", 9, "zeroza_LightPosition1" },
        { kVectors, "glstate_light2_spotDirection", 18, "zeroza_SpotDirection2" },
        { kVectors, "glstate_light3_attenuation", 27, "zeroza_LightAtten3" },
        { kVectors, "zeroza_LightColor", 0, "zeroza_LightColor0" },
        { kVectors, "_ShadowOffsets", 48, "_ShadowOffsets0" },
        { kVectors, "zeroza_CameraWorldClipPlanes", 90, "zeroza_CameraWorldClipPlanes0" },
        { kVectors, "zeroza_LightIndices", 116, "zeroza_LightIndices0" },
        { kMatrices, "glstate_matrix_projection", 0, "glstate_matrix_projection" },
        { kMatrices, "zeroza_MatrixPreviousMI", 20, "zeroza_MatrixPreviousMI" },
        { kMatrices, "zeroza_WorldToShadow", 6, "zeroza_WorldToShadow0" },
        { kMatrices, "_World2Shadow", 6, "zeroza_WorldToShadow0" },
        { kMatrices, "_World2Shadow3", 9, "zeroza_WorldToShadow3" },
        { kMatrices, "zeroza_World2Shadow2", 8, "zeroza_WorldToShadow2" },
        { kMatrices, "_WorldToCamera", 4, "zeroza_WorldToCamera" },
        { kMatrices, "_LightMatrix0", 15, "zeroza_WorldToLight" },
        { kMatrices, "_ProjectorClip", 13, "zeroza_ProjectorClip" },
        { kTextures, "white", 0, "white" },
        { kTextures, "grey", 4, "grey" },
        { kTextures, "_DitherMaskLOD2D", 20, "_DitherMaskLOD2D" },
        { kTextures, "zeroza_ProbeVolumeSH", 25, "zeroza_ProbeVolumeSH" },
        { kPerDrawMatrices, "zeroza_ObjectToWorld", 0, "zeroza_ObjectToWorld" },
        { kPerDrawMatrices, "zeroza_WorldToObject", 1, "zeroza_WorldToObject" },
        { kPerDrawMatrices, "zeroza_MatrixV", 2, "zeroza_MatrixV" },
        { kPerDrawMatrices, "zeroza_MatrixInvV", 3, "zeroza_MatrixInvV" },
        { kPerDrawMatrices, "glstate_matrix_projection", 4, "glstate_matrix_projection" },
        { kPerDrawMatrices, "zeroza_MatrixVP", 5, "zeroza_MatrixVP" },
    };
    for (const Case& c : cases)
    {
        int32_t index = -1;
        // A miss ends the test here, because the checks below would otherwise use an index that
        // was never written.
        ASSERT_TRUE(c.kind.find(c.name, &index)) << c.kind.label << " " << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_STREQ(c.kind.name(index), c.canonical) << c.name;
    }
}

TEST_F(BuiltinParamNamesTest, EveryCanonicalNameIsDistinctAndFindsItsOwnIndex)
{
    for (const ParamKind* kind : kAllKinds)
    {
        // Starts empty for each kind, since names must be distinct only within a kind;
        // glstate_matrix_projection is in two of them. Holding strings makes the comparison go by
        // text, not by pointer.
        std::set<std::string> seen;
        for (int32_t i = 0; i < kind->count; ++i)
        {
            const char* name = kind->name(i);
            EXPECT_TRUE(seen.insert(name).second) << kind->label << " name repeated: " << name;
            int32_t index = -1;
            EXPECT_TRUE(kind->find(name, &index)) << kind->label << " " << name;
            // Together with the distinct names this proves the round trip: index to name to the
            // same index, with no alias taking over a canonical name.
            EXPECT_EQ(index, i) << kind->label << " " << name;
        }
    }
}

TEST_F(BuiltinParamNamesTest, NamesOfOtherKindsAndNearMissesAreNotFound)
{
    struct Case
    {
        const ParamKind& kind;
        const char* name;
    };
    // The misses cover wrong case, a trailing space, names of another kind, and elements just past
    // an array: zeroza_LightColor has 8 elements, so 7 is the last. The placeholder <noninit>,
    // returned for indices without a name, must not be found as a name either.
    const Case cases[] = {
        { kVectors, "" },
        { kVectors, "<noninit>" },
        { kVectors, "_time" },
        { kVectors, "_Time " },
        { kVectors, "zeroza_LightColor8" },
        { kVectors, "glstate_light4_diffuse" },
        { kVectors, "zeroza_ObjectToWorld" },
        { kVectors, "white" },
        { kMatrices, "_Time" },
        { kMatrices, "zeroza_WorldToShadow4" },
        { kMatrices, "_Object2World" },
        { kTextures, "White" },
        { kTextures, "zeroza_LightColor0" },
        { kTextures, "zeroza_SpecCube2" },
        { kVectors, "zeroza_lightcolor" },
        { kPerDrawMatrices, "zeroza_objecttoworld" },
        { kPerDrawMatrices, "_World2Shadow" },
    };
    for (const Case& c : cases)
    {
        // A value no lookup would produce, and not the usual -1, so a miss that wrote 0 or -1
        // would show.
        int32_t index = -7;
        EXPECT_FALSE(c.kind.find(c.name, &index)) << c.kind.label << " \"" << c.name << "\"";
        EXPECT_EQ(index, -7) << "a miss leaves the index alone";
    }
}

TEST_F(BuiltinParamNamesTest, IndicesOutsideTheTablesHaveNoName)
{
    for (const ParamKind* kind : kAllKinds)
    {
        // Pins the upper bound from inside: the last index must have a real name, so count cannot
        // be larger than the filled table.
        EXPECT_STRNE(kind->name(kind->count - 1), "<noninit>") << kind->label;
        // Covers both sides of the range: just outside it at -1 and count, and far outside it at
        // the two extremes.
        for (int32_t index : { -1, kind->count, 0x3FFFFFFF, INT32_MIN })
            EXPECT_STREQ(kind->name(index), "<noninit>") << kind->label << " " << index;
    }
}

// Only the index of an array's first element reports the length; later elements and plain
// parameters report 1. So 116 gives 2 while 117, the second element of the same array, gives 1.
TEST_F(BuiltinParamNamesTest, ArrayParametersReportTheirLength)
{
    struct Case
    {
        uint16_t (*arraySize)(int32_t);
        int32_t index;
        int32_t expected;
    };
    const Case cases[] = {
        { &GetBuiltinVectorArraySize, 0, 8 },
        { &GetBuiltinVectorArraySize, 8, 8 },
        { &GetBuiltinVectorArraySize, 16, 8 },
        { &GetBuiltinVectorArraySize, 24, 8 },
        { &GetBuiltinVectorArraySize, 48, 4 },
        { &GetBuiltinVectorArraySize, 56, 4 },
        { &GetBuiltinVectorArraySize, 90, 6 },
        { &GetBuiltinVectorArraySize, 116, 2 },
        { &GetBuiltinVectorArraySize, 1, 1 },
        { &GetBuiltinVectorArraySize, 117, 1 },
        { &GetBuiltinVectorArraySize, 75, 1 },
        { &GetBuiltinMatrixArraySize, 6, 4 },
        { &GetBuiltinMatrixArraySize, 7, 1 },
        { &GetBuiltinMatrixArraySize, 0, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.arraySize(c.index), c.expected) << c.index;
}

TEST_F(BuiltinParamNamesTest, LookupsExistFromSetUpToCleanUp)
{
    // The fixture has already created the tables, so this is the second call in a row.
    CreateBuiltinParamNames();
    int32_t index = -1;
    EXPECT_TRUE(FindBuiltinMatrix("_World2Shadow", &index)) << "a second set-up keeps the tables";

    DestroyBuiltinParamNames();
    // After the destroy even canonical names miss, although the name functions still return them.
    for (const ParamKind* kind : kAllKinds)
        EXPECT_FALSE(kind->find(kind->name(0), &index)) << kind->label;
    EXPECT_STREQ(GetBuiltinVectorName(75), "_Time") << "canonical names need no set-up";

    // Shows that the tables can be rebuilt after a destroy, and leaves them in place for whatever
    // test runs next in the process.
    CreateBuiltinParamNames();
    EXPECT_TRUE(FindBuiltinTexture("black", nullptr)) << "the index is optional";
    EXPECT_TRUE(FindBuiltinTexture("black", &index));
    EXPECT_EQ(index, 1);
}
