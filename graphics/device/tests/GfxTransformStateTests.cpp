/*
 * Checks how a device derives its shader matrices from the world, view and projection it is given.
 * Setting a view resets the world and refreshes the world-view product and the inverse view. A
 * projection is kept as given beside a copy adapted to the device, and the view-projection product
 * is read after an explicit update. Results land in one parameter block, which tests read through
 * references and sometimes overwrite.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
// Translations keep the arithmetic visible: products add the offsets in column 3 and inverses
// negate them.
Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(x, y, z));
    return m;
}

// Rows 1 and 2 (Y and depth) of a matrix, column by column.
struct Rows
{
    float y[4];
    float depth[4];
};

Rows RowsOf(const Matrix4x4f& m)
{
    Rows rows{};
    for (int c = 0; c < 4; ++c)
    {
        rows.y[c] = m.Get(1, c);
        rows.depth[c] = m.Get(2, c);
    }
    return rows;
}

void ExpectRow(const float (&actual)[4], const float (&expected)[4], const char* what)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(actual[c], expected[c]) << what << " column " << c;
}

class TransformDeviceTest : public ::testing::Test
{
protected:
    // The capabilities are global, so a flag changed by one test would otherwise leak into the
    // next.
    void TearDown() override { GetGraphicsCaps() = m_SavedCaps; }
    StubGfxDevice device;

private:
    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
};
}  // namespace

TEST(AdjustProjectionMatrixForDevice, MapsDepthAndFlipsYAsTheDeviceNeeds)
{
    // The input is identity, so the rows show the mapping itself. With a top origin, depth -1 to 1
    // becomes 0 to 1, or 1 to 0 when reversed: -0.5 * -1 + 0.5 = 1. With a bottom origin the range
    // stays -1 to 1, reversal just negates it, and invertY leaves Y alone.
    struct Case
    {
        bool bottomOrigin, invertY, reversed;
        float y[4];
        float depth[4];
    } cases[] = {
        {false, false, true, {0, 1, 0, 0}, {0, 0, -0.5f, 0.5f}},
        {false, false, false, {0, 1, 0, 0}, {0, 0, 0.5f, 0.5f}},
        {false, true, true, {0, -1, 0, 0}, {0, 0, -0.5f, 0.5f}},
        {true, true, true, {0, 1, 0, 0}, {0, 0, -1, 0}},
        {true, false, false, {0, 1, 0, 0}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        m.SetIdentity();
        AdjustProjectionMatrixForDevice(m, c.bottomOrigin, c.invertY, c.reversed);
        const Rows rows = RowsOf(m);
        SCOPED_TRACE(testing::Message() << "bottom " << c.bottomOrigin << " invert " << c.invertY << " reversed " << c.reversed);
        ExpectRow(rows.y, c.y, "y");
        ExpectRow(rows.depth, c.depth, "depth");
    }
}

TEST(BuiltinShaderParamValues, StartValues)
{
    BuiltinShaderParamValues values;
    // Stale values are planted first, to show that initialisation overwrites them and does not
    // rely on a zeroed block.
    values.paramsDirty = true;
    values.vectors[3].y = 7;
    InitBuiltinShaderParamValues(values);
    EXPECT_FALSE(values.paramsDirty);
    for (int32_t i = 0; i < kBuiltinVectorParamCount; ++i)
    {
        const bool lightPosition = i >= 8 && i < 16;
        EXPECT_EQ(values.vectors[i].x, lightPosition ? 1.0f : 0.0f) << i;
        EXPECT_EQ(values.vectors[i].y, 0.0f) << i;
    }
    for (const Matrix4x4f& m : values.matrices)
        EXPECT_TRUE(m.IsIdentity(0));
    EXPECT_EQ(values.textures[25].texture, 0u);
    EXPECT_EQ(values.textures[25].dimension, 1u);
    EXPECT_EQ(values.textures[25].sampler, 0xFFFFFFFF00000000ull);
}

TEST_F(TransformDeviceTest, ViewResetsTheWorldAndFeedsTheProducts)
{
    device.SetWorldMatrix(Translation(5, 0, 0));
    const Matrix4x4f view = Translation(0, 0, -10);
    device.SetViewMatrix(view);
    EXPECT_TRUE(device.GetWorldMatrix()->IsIdentity(0));
    EXPECT_TRUE(ApproxEqual(*device.GetWorldViewMatrix(), view, 0));
    EXPECT_FLOAT_EQ(device.GetTransformState().builtins.matrices[kBuiltinMatrixInverseView].Get(2, 3), 10.0f);
    EXPECT_EQ(device.TransformDirtyBits() & kTransformDirtyView, kTransformDirtyView);

    device.SetWorldMatrix(Translation(1, 2, 3));
    // The world is applied first, then the view, so z is 3 - 10 = -7.
    EXPECT_TRUE(ApproxEqual(*device.GetWorldViewMatrix(), Translation(1, 2, -7), 1e-6f));

    // Both flags are fixed before the projection is set, since the depth row expected below
    // assumes the reversed range from 1 to 0.
    GetGraphicsCaps().usesReversedZ = true;
    GetGraphicsCaps().usesBottomOrigin = false;
    Matrix4x4f projection;
    projection.SetIdentity();
    device.SetProjectionMatrix(projection);
    EXPECT_TRUE(device.GetProjectionMatrix()->IsIdentity(0)) << "the caller's matrix is kept as given";
    // Bound before the update, so the checks also show that the product is written in place.
    const Matrix4x4f& viewProjection = device.GetTransformState().builtins.matrices[kBuiltinMatrixViewProjection];
    device.UpdateViewProjectionMatrix();
    // Depth row of (adjusted projection x view): z' = -0.5 (z - 10) + 0.5.
    EXPECT_FLOAT_EQ(viewProjection.Get(2, 2), -0.5f);
    EXPECT_FLOAT_EQ(viewProjection.Get(2, 3), 5.5f);
}

// Setting the view again reuses its inverse; any other view gets its own, and
// a view set again still resets the world.
TEST_F(TransformDeviceTest, EachViewKeepsItsOwnInverseWhenSetAgain)
{
    // The order covers an immediate repeat, a change, a return to an earlier view and another
    // repeat, so an inverse kept too long shows as a wrong value.
    const float depths[] = { -10, -10, 4, -10, 4, 4 };
    for (float depth : depths)
    {
        SCOPED_TRACE(depth);
        // The world is moved off identity each round; otherwise a reset skipped for a repeated
        // view would go unnoticed.
        device.SetWorldMatrix(Translation(5, 0, 0));
        device.SetViewMatrix(Translation(0, 0, depth));
        EXPECT_FLOAT_EQ(device.GetTransformState().builtins.matrices[kBuiltinMatrixInverseView].Get(2, 3), -depth);
        EXPECT_TRUE(device.GetWorldMatrix()->IsIdentity(0));
        EXPECT_TRUE(ApproxEqual(*device.GetWorldViewMatrix(), Translation(0, 0, depth), 0));
    }
}

// Scripts and command buffers write the view and inverse-view entries straight
// into the block; the next view set must still leave its own inverse there.
TEST_F(TransformDeviceTest, AViewSetAgainRestoresItsInverseOverWrittenEntries)
{
    // In the first row the view is unchanged but its inverse entry was overwritten, so an
    // unchanged view is no reason to skip the write. In the second the entry already equals the
    // new view while the stored inverse still belongs to -10; comparing entries alone would leave
    // 10 where -4 is due.
    const struct
    {
        int32_t entry;
        float written;
        float viewDepth;
    } cases[] = {
        {kBuiltinMatrixInverseView, 7, -10},  // the camera's own view again
        {kBuiltinMatrixView, 4, 4},           // the view the entry was given
        {kBuiltinMatrixView, 4, -10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry << " view depth " << c.viewDepth);
        device.SetViewMatrix(Translation(0, 0, -10));
        BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
        builtins.matrices[c.entry] = Translation(0, 0, c.written);
        device.SetViewMatrix(Translation(0, 0, c.viewDepth));
        EXPECT_FLOAT_EQ(builtins.matrices[kBuiltinMatrixInverseView].Get(2, 3), -c.viewDepth);
        EXPECT_FLOAT_EQ(builtins.matrices[kBuiltinMatrixView].Get(2, 3), c.viewDepth);
    }
}

TEST_F(TransformDeviceTest, InvertingTheProjectionFlipsItsYRowOnce)
{
    // With a bottom origin the adjustment leaves Y alone, so the flip set while inverted could not
    // be seen.
    GetGraphicsCaps().usesBottomOrigin = false;
    Matrix4x4f projection;
    projection.SetIdentity();
    device.SetProjectionMatrix(projection);
    // Cleared so that the exact comparison below sees only bits raised by the inversion.
    device.TransformDirtyBits() = 0;
    // The second call repeats the current setting; flipping again would bring Y back to +1.
    for (int i = 0; i < 2; ++i)
        device.SetInvertProjectionMatrix(true);
    const GfxTransformState& state = device.GetTransformState();
    EXPECT_FLOAT_EQ(state.GetDeviceProjectionMatrix().Get(1, 1), -1.0f);
    EXPECT_FLOAT_EQ(state.builtins.vectors[kBuiltinVectorProjectionParams].x, -1.0f);
    EXPECT_EQ(device.TransformDirtyBits(), uint32_t(kTransformDirtyProjection));

    // A projection set while inverted is flipped by the device adjustment.
    device.SetProjectionMatrix(projection);
    // The result is -1 and not +1, so the flip is applied once and not by both the adjustment and
    // the earlier inversion.
    EXPECT_FLOAT_EQ(state.GetDeviceProjectionMatrix().Get(1, 1), -1.0f);
    device.SetInvertProjectionMatrix(false);
    EXPECT_FLOAT_EQ(state.GetDeviceProjectionMatrix().Get(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(state.builtins.vectors[kBuiltinVectorProjectionParams].x, 1.0f);
}

TEST_F(TransformDeviceTest, CopyBuiltinParamsFromTransfersTheWholeBlock)
{
    StubGfxDevice other;
    // The view goes first, as setting it afterwards would reset the world to identity.
    other.SetViewMatrix(Translation(1, 1, 1));
    other.SetWorldMatrix(Translation(0, 2, 0));
    other.GetTransformState().builtins.vectors[120] = Vector4f(1, 2, 3, 4);
    other.GetTransformState().builtins.textures[3].texture = 99;
    other.GetTransformState().SetLateLatchMatrices(4, 5, 6);
    device.CopyBuiltinParamsFrom(other);
    const GfxTransformState& copied = device.GetTransformState();
    EXPECT_TRUE(ApproxEqual(*device.GetViewMatrix(), Translation(1, 1, 1), 0));
    EXPECT_TRUE(ApproxEqual(*device.GetWorldMatrix(), Translation(0, 2, 0), 0));
    EXPECT_EQ(copied.builtins.vectors[120].w, 4.0f);
    EXPECT_EQ(copied.builtins.textures[3].texture, 99u);
    EXPECT_TRUE(copied.lateLatch);
    EXPECT_EQ(copied.lateLatchId, 6);
    EXPECT_TRUE(copied.builtins.paramsDirty);
}

// Node draws set the world and the winding together; only bit 2 (odd negative scale) flips.
TEST_F(TransformDeviceTest, WorldMatrixAndTypeSetTheWorldAndFlipForOddNegativeScale)
{
    struct FlipRecordingDevice : StubGfxDevice
    {
        void SetFrontFaceFlip(bool flip) override { flips.push_back(flip); }
        std::vector<bool> flips;
    } recording;
    // The values 7 and 0x104 carry other bits beside 0x4, so comparing the whole value with 4
    // would miss them.
    const struct
    {
        uint32_t typeFlags;
        bool flip;
    } cases[] = {{0, false}, {1, false}, {2, false}, {4, true}, {7, true}, {0x104, true}};
    for (const auto& c : cases)
    {
        recording.flips.clear();
        recording.SetWorldMatrixAndType(Translation(float(c.typeFlags), 0, 0), c.typeFlags, nullptr);
        EXPECT_FLOAT_EQ(recording.GetWorldMatrix()->Get(0, 3), float(c.typeFlags)) << c.typeFlags;
        // The braces build a list of one value, so the flip must be set exactly once per call,
        // even when it is false.
        EXPECT_EQ(recording.flips, std::vector<bool>{c.flip}) << c.typeFlags;
    }
}
