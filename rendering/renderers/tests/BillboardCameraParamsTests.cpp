/*
 * Checks how a view matrix and a camera position become the builtin billboard vectors and the
 * keyword for facing the camera position. SetBillboardCameraParams writes the vectors, switches
 * the keyword and raises paramsDirty, and Read copies the vectors out for comparison. A
 * BillboardParamsScope then lays a second camera over the first, and the test looks at what
 * remains once the scope ends. The tests that look at names set up the name tables before they ask
 * for a name.
 */
#include <gtest/gtest.h>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "rendering/renderers/BillboardCameraParams.h"
#include "rendering/renderers/BillboardShaderNames.h"

namespace
{
    constexpr float kPi = 3.14159265f;

    // The arguments fill the upper 3x3 part row by row. The fourth row and column stay those of
    // the identity, so the view has no translation. Indexing from x reads y and z as the floats
    // after it, which relies on Vector3f keeping them side by side.
    Matrix4x4f FromRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2)
    {
        Matrix4x4f m;
        m.SetIdentity();
        for (int c = 0; c < 3; ++c)
        {
            m.Get(0, c) = (&r0.x)[c];
            m.Get(1, c) = (&r1.x)[c];
            m.Get(2, c) = (&r2.x)[c];
        }
        return m;
    }

    void ExpectVector(const Vector4f& actual, const Vector4f& expected)
    {
        EXPECT_NEAR(actual.x, expected.x, 1e-6f);
        EXPECT_NEAR(actual.y, expected.y, 1e-6f);
        EXPECT_NEAR(actual.z, expected.z, 1e-6f);
        EXPECT_NEAR(actual.w, expected.w, 1e-6f);
    }

    struct BillboardVectors
    {
        Vector4f normal, tangent, cameraParams;
    };

    // Returns copies, so vectors read before a scope keep their values while the builtins change.
    BillboardVectors Read(const BuiltinShaderParamValues& builtins)
    {
        return { builtins.vectors[kBuiltinVectorBillboardNormal], builtins.vectors[kBuiltinVectorBillboardTangent],
                 builtins.vectors[kBuiltinVectorBillboardCameraParams] };
    }

    // The set is resized to the builtin count so that the billboard keyword's index has a place in
    // it before it is switched or queried.
    ShaderKeywordSet MakeKeywords()
    {
        ShaderKeywordSet keywords(nullptr, MemLabelId::Shader);
        keywords.Resize(kBuiltinKeywordCount);
        return keywords;
    }
}

TEST(BillboardCameraParams, VectorsFollowTheViewAndFallBackLookingStraightDown)
{
    CreateBuiltinParamNames();
    EXPECT_STREQ(GetBuiltinVectorName(kBuiltinVectorBillboardNormal), "zeroza_BillboardNormal");
    EXPECT_STREQ(GetBuiltinVectorName(kBuiltinVectorBillboardTangent), "zeroza_BillboardTangent");
    EXPECT_STREQ(GetBuiltinVectorName(kBuiltinVectorBillboardCameraParams), "zeroza_BillboardCameraParams");

    // The expected angle is the normal's in the xz plane, from x towards z and kept positive: (0,
    // 0, 1) gives pi / 2, and (0, 0, -1) gives 3 pi / 2 instead of -pi / 2. The tangent is normal
    // x up: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0). Looking straight down, the normal is the second
    // row instead of the third.
    const struct
    {
        const char* name;
        Matrix4x4f view;
        Vector4f normal, tangent;
        float angle;
    } cases[] = {
        { "identity", FromRows({ 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }), { 0, 0, 1, 0 }, { -1, 0, 0, 0 }, kPi / 2 },
        { "turned around", FromRows({ -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, -1 }), { 0, 0, -1, 0 }, { 1, 0, 0, 0 }, 3 * kPi / 2 },
        // The view axis is the up axis: the tangent is the first row, unnormalised.
        { "straight down", FromRows({ 2, 0, 0 }, { 0, 0, -1 }, { 0, 1, 0 }), { 0, 0, -1, 0 }, { 2, 0, 0, 0 }, 3 * kPi / 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderKeywordSet keywords = MakeKeywords();
        BuiltinShaderParamValues builtins;
        InitBuiltinShaderParamValues(builtins);
        SetBillboardCameraParams(keywords, builtins, true, c.view, Vector3f(1, 2, 3));
        EXPECT_TRUE(builtins.paramsDirty);
        const BillboardVectors params = Read(builtins);
        EXPECT_TRUE(keywords.IsEnabled(kKeywordBillboardFaceCameraPos));
        ExpectVector(params.normal, c.normal);
        ExpectVector(params.tangent, c.tangent);
        EXPECT_NEAR(params.cameraParams.w, c.angle, 1e-5f);
        // The position is stored unchanged beside the angle in w, so exact equality holds.
        EXPECT_EQ(params.cameraParams.z, 3.0f);
    }
}

TEST(BillboardCameraParams, AScopeRestoresOnlyWhatItSet)
{
    ShaderKeywordSet keywords = MakeKeywords();
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    Matrix4x4f camera;
    camera.SetIdentity();
    SetBillboardCameraParams(keywords, builtins, true, camera, Vector3f(1, 2, 3));
    const BillboardVectors cameraParams = Read(builtins);
    {
        BillboardParamsScope scope(keywords, builtins);
        scope.Set(false, FromRows({ -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, -1 }), Vector3f(7, 8, 9));
        EXPECT_FALSE(keywords.IsEnabled(kKeywordBillboardFaceCameraPos));
        EXPECT_EQ(Read(builtins).cameraParams.x, 7.0f);
        // Cleared by hand, so the check after the block shows that leaving the scope itself marks
        // the restored values as changed.
        builtins.paramsDirty = false;
    }
    EXPECT_TRUE(builtins.paramsDirty);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordBillboardFaceCameraPos));
    const BillboardVectors restored = Read(builtins);
    ExpectVector(restored.normal, cameraParams.normal);
    ExpectVector(restored.tangent, cameraParams.tangent);
    ExpectVector(restored.cameraParams, cameraParams.cameraParams);

    {
        // Set is not called here, so the end of the scope must not write anything: putting back
        // the values from construction would turn 42 into 1 again.
        BillboardParamsScope unused(keywords, builtins);
        builtins.vectors[kBuiltinVectorBillboardCameraParams].x = 42; // written by someone else meanwhile
    }
    EXPECT_EQ(Read(builtins).cameraParams.x, 42.0f);
}

TEST(BillboardCameraParams, StartUpInternsTheBillboardNames)
{
    InitPropertyNameTable();
    InitializeBillboardShaderNames();
    const BillboardShaderNames& names = GetBillboardShaderNames();
    // The camera vectors are the builtin vectors the parameters are written to.
    const struct
    {
        FastPropertyName name;
        int32_t builtin;
    } builtins[] = {
        { names.normal, kBuiltinVectorBillboardNormal },
        { names.tangent, kBuiltinVectorBillboardTangent },
        { names.cameraParams, kBuiltinVectorBillboardCameraParams },
    };
    for (const auto& b : builtins)
    {
        EXPECT_TRUE(b.name.IsBuiltinVector()) << b.name.GetName();
        EXPECT_EQ(b.name.BuiltinIndex(), b.builtin) << b.name.GetName();
    }
    EXPECT_STREQ(names.info.GetName(), "zeroza_BillboardInfo");
    EXPECT_STREQ(names.size.GetName(), "zeroza_BillboardSize");
    EXPECT_STREQ(names.imageTexCoords.GetName(), "zeroza_BillboardImageTexCoords");
    EXPECT_FALSE(names.info.IsBuiltin());
}
