/*
 * Runs name lookup checks on the vector, matrix and texture parameters of the BuiltinShaderParams
 * interface, whose find functions write the index through a reference. Tables of expected results
 * cover chosen names, while loops over the kinds cover whole index ranges. Lookup by name works
 * only between init and cleanup, but index to name works without either. The fixture therefore
 * calls init before each test, and the one test that cleans up calls init again afterwards.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "graphics/device/BuiltinShaderParams.h"

namespace
{
    // Groups the functions of one kind so that tests can be written once. The unnamed namespace
    // keeps this type local to its source file, so another test file can define a ParamKind with
    // different signatures.
    struct ParamKind
    {
        const char* label;
        // The index is a reference, so a caller must always supply a variable, even when only the
        // result matters.
        bool (*find)(const char*, int32_t&);
        const char* (*name)(int32_t);
        int32_t count;
    };

    const ParamKind kVectors{ "vector", &FindBuiltinVectorParam, &GetBuiltinVectorParamName, kBuiltinVectorParamCount };
    const ParamKind kMatrices{ "matrix", &FindBuiltinMatrixParam, &GetBuiltinMatrixParamName, kBuiltinMatrixParamCount };
    const ParamKind kTextures{ "texture", &FindBuiltinTextureParam, &GetBuiltinTextureParamName, kBuiltinTextureParamCount };
    // Holds pointers to the constants above, so loops and case tables refer to the same records.
    const ParamKind* const kAllKinds[] = { &kVectors, &kMatrices, &kTextures };

    class BuiltinShaderParamsTest : public ::testing::Test
    {
    protected:
        // Runs before each test with no matching cleanup, so from the second test on it usually
        // meets tables that already exist.
        void SetUp() override { InitBuiltinShaderParamNames(); }
    };
}

TEST_F(BuiltinShaderParamsTest, NamesAliasesAndArrayNamesFindTheirIndex)
{
    struct Case
    {
        const ParamKind& kind;
        const char* name;
        int32_t index;
        const char* canonical;
    };
    // Expected indices are written out as numbers, so moving a parameter within its table fails
    // here even if names and indices still agree with each other. For example,
    // glstate_light2_spotDirection must be 16 + 2 = 18, and reading index 18 back gives
    // zeroza_SpotDirection2, not the alias.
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
    };
    for (const Case& c : cases)
    {
        // Not a valid index, so a find that reported success without writing would fail the
        // comparison below.
        int32_t index = -1;
        ASSERT_TRUE(c.kind.find(c.name, index)) << c.kind.label << " " << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_STREQ(c.kind.name(index), c.canonical) << c.name;
    }
}

TEST_F(BuiltinShaderParamsTest, EveryCanonicalNameIsDistinctAndFindsItsOwnIndex)
{
    for (const ParamKind* kind : kAllKinds)
    {
        std::set<std::string> seen;
        for (int32_t i = 0; i < kind->count; ++i)
        {
            const char* name = kind->name(i);
            // The second member of the insert result is false when the text was already in the
            // set, which is how a repeated name is noticed.
            EXPECT_TRUE(seen.insert(name).second) << kind->label << " name repeated: " << name;
            int32_t index = -1;
            EXPECT_TRUE(kind->find(name, index)) << kind->label << " " << name;
            // Fails if a name leads to another entry, for instance when two entries share a name
            // and only one can be found.
            EXPECT_EQ(index, i) << kind->label << " " << name;
        }
    }
}

TEST_F(BuiltinShaderParamsTest, NamesOfOtherKindsAndNearMissesAreNotFound)
{
    struct Case
    {
        const ParamKind& kind;
        const char* name;
    };
    // Matching is exact and per kind: White misses although white is a texture, and
    // zeroza_LightColor0 misses among textures although it is a vector. zeroza_WorldToShadow4 is
    // one past the 4 matrices at indices 6 to 9.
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
    };
    for (const Case& c : cases)
    {
        int32_t index = -7;
        EXPECT_FALSE(c.kind.find(c.name, index)) << c.kind.label << " \"" << c.name << "\"";
        // Callers may keep a default in the variable across a failed lookup, so the starting value
        // must survive.
        EXPECT_EQ(index, -7) << "a miss leaves the index alone";
    }
}

TEST_F(BuiltinShaderParamsTest, IndicesOutsideTheTablesHaveNoName)
{
    for (const ParamKind* kind : kAllKinds)
    {
        EXPECT_STRNE(kind->name(kind->count - 1), "<noninit>") << kind->label;
        // Count is the first index past the end, where an off-by-one in the upper bound would
        // show; the negative values need a lower bound as well.
        for (int32_t index : { -1, kind->count, 0x3FFFFFFF, INT32_MIN })
            EXPECT_STREQ(kind->name(index), "<noninit>") << kind->label << " " << index;
    }
}

TEST_F(BuiltinShaderParamsTest, ArrayParametersReportTheirLength)
{
    struct Case
    {
        int32_t (*arraySize)(int32_t);
        int32_t index;
        int32_t expected;
    };
    // The length sits on the first element only: index 6 reports 4 for the matrices at 6 to 9, and
    // index 7 reports 1. Likewise 90 reports 6 for the vectors at 90 to 95.
    const Case cases[] = {
        { &GetBuiltinVectorParamArraySize, 0, 8 },
        { &GetBuiltinVectorParamArraySize, 8, 8 },
        { &GetBuiltinVectorParamArraySize, 16, 8 },
        { &GetBuiltinVectorParamArraySize, 24, 8 },
        { &GetBuiltinVectorParamArraySize, 48, 4 },
        { &GetBuiltinVectorParamArraySize, 56, 4 },
        { &GetBuiltinVectorParamArraySize, 90, 6 },
        { &GetBuiltinVectorParamArraySize, 116, 2 },
        { &GetBuiltinVectorParamArraySize, 1, 1 },
        { &GetBuiltinVectorParamArraySize, 117, 1 },
        { &GetBuiltinVectorParamArraySize, 75, 1 },
        { &GetBuiltinMatrixParamArraySize, 6, 4 },
        { &GetBuiltinMatrixParamArraySize, 7, 1 },
        { &GetBuiltinMatrixParamArraySize, 0, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.arraySize(c.index), c.expected) << c.index;
}

TEST_F(BuiltinShaderParamsTest, LookupsExistFromSetUpToCleanUp)
{
    // Repeats the fixture's call on purpose; the alias lookup below must still succeed afterwards.
    InitBuiltinShaderParamNames();
    int32_t index = -1;
    EXPECT_TRUE(FindBuiltinMatrixParam("_World2Shadow", index)) << "a second set-up keeps the tables";

    CleanupBuiltinShaderParamNames();
    // Uses index 0 of each kind, a name that is found while the tables exist, so a miss here comes
    // from the cleanup.
    for (const ParamKind* kind : kAllKinds)
        EXPECT_FALSE(kind->find(kind->name(0), index)) << kind->label;
    // Also shows that the loop above searched for real names and not for the <noninit>
    // placeholder, at least for vectors.
    EXPECT_STREQ(GetBuiltinVectorParamName(75), "_Time") << "canonical names need no set-up";

    // Needed before the lookups below, and it leaves the tables ready for later tests.
    InitBuiltinShaderParamNames();
    EXPECT_TRUE(FindBuiltinTextureParam("black", index));
    // The variable still held 6 from the matrix lookup, since misses do not write, so 1 can only
    // come from the lookup just made.
    EXPECT_EQ(index, 1);
}
