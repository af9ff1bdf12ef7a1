/*
 * Checks single-pass stereo by turning each platform call into a line of text and comparing the
 * sequence of lines. A test device supplies the viewport, the scissor state and the active eyes,
 * and its stereo support object forwards matrices, viewports and draws to the recorder. Eye
 * indices 0 and 1 address the per-eye block, and index 2 the mono block. The constant buffer names
 * have to be initialised before the stereo support, which registers its blocks under them. Set-up
 * calls are recorded too, so tests clear the lines before the part they examine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/SinglePassStereoSupport.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/StereoConstantBufferNames.h"

namespace
{
    // Writes one line per platform call.
    class RecordingStereoImpl : public ISinglePassStereoImpl
    {
    public:
        // Kept in call order, since many of the tests are about the order as much as the calls.
        std::vector<std::string> lines;

        void SetStereoViewport(const RectInt& r) override { Add("viewport " + Rect(r)); }
        void EnableStereoScissor() override { Add("scissor on"); }
        void SetStereoScissorRect(const RectInt& r) override { Add("scissor " + Rect(r)); }
        void SetStereoConstants(int32_t slot, uint32_t flags) override { Add("constants " + std::to_string(slot) + " " + std::to_string(flags)); }
        void SetStereoEyeParameters(bool perEye, int32_t name, int32_t size, const void*) override
        {
            // The flag is printed as 0 for the mono block and 1 for the per-eye block, here and in
            // the matrix, vector and restore lines.
            Add("register " + std::to_string(perEye) + " " + std::to_string(name) + " " + std::to_string(size));
        }
        void RestoreStereoConstants(bool perEye, const void*) override { Add("restore " + std::to_string(perEye)); }
        void SetStereoMatrixConstant(bool perEye, int32_t offset, const Matrix4x4f& m) override
        {
            // A zero matrix is marked because switching an eye off is done by uploading one. Other
            // values are left out of the line and are checked through the blocks instead.
            Add("matrix " + std::to_string(perEye) + " " + std::to_string(offset) + (IsZero(m) ? " zero" : ""));
        }
        void StereoReservedHook(bool perEye, int32_t offset, const Vector4f& v) override
        {
            Add("vector " + std::to_string(perEye) + " " + std::to_string(offset) + " " + Vec(v));
        }
        void DrawBuffersStereo(const StereoDrawArgs&, int32_t multiplier) override { Add("draw " + std::to_string(multiplier)); }

    private:
        static bool IsZero(const Matrix4x4f& m)
        {
            // A single element other than zero is enough to decide. Negative zero still counts as
            // zero.
            for (float value : m.m_Data)
                if (value != 0)
                    return false;
            return true;
        }
        void Add(const std::string& line) { lines.push_back(line); }
        static std::string Rect(const RectInt& r)
        {
            return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height);
        }
        static std::string Vec(const Vector4f& v)
        {
            // %g prints 1 as "1", where std::to_string would give "1.000000". Four values of at
            // most 12 characters, three commas and the terminator need 52 bytes, so the buffer
            // holds any finite vector.
            char text[64];
            std::snprintf(text, sizeof text, "%g,%g,%g,%g", v.x, v.y, v.z, v.w);
            return text;
        }
    };

    class StereoDevice : public StubGfxDevice
    {
    public:
        // The full-size viewport, which leaving mode 1 is expected to bring back.
        RectInt viewport{ 0, 0, 640, 360 };
        bool scissor = false;
        RectInt GetViewport() const override { return viewport; }
        bool IsScissorEnabled() const override { return scissor; }
        // The mask has bit 1 for eye 0 and bit 2 for eye 1, so 3 means both. It is written
        // straight into the base class field.
        void SetActiveEye(int32_t mask) { m_StereoActiveEye = mask; }
    };

    Matrix4x4f Scaled(float s)
    {
        // A uniform scale makes results easy to predict: the inverse of Scaled(2) is Scaled(0.5),
        // and the product of two scales is the scale of the product.
        Matrix4x4f m;
        m.SetScale(Vector3f(s, s, s));
        return m;
    }

    // Identity projections and views, so that derived view-projections are not zero.
    void SetEyeMatrices(GfxDevice& device)
    {
        // Covers both eyes and the mono entry at index 2. The projection goes first in each round,
        // because it is the view setter that combines the two.
        for (int32_t eye = 0; eye < 3; ++eye)
        {
            device.SetStereoMatrix(eye, kStereoMatrixProjection, Scaled(1));
            device.SetStereoMatrix(eye, kStereoMatrixView, Scaled(1));
        }
    }

    class SinglePassStereoTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            InitStereoConstantBufferNames();
            m_Device.InitStereoSupport(&m_Impl);
            SetEyeMatrices(m_Device);
            // Drops the two registrations and the matrix uploads made above.
            m_Impl.lines.clear();
        }
        SinglePassStereoSupport& Stereo() { return m_Device.GetStereoSupport(); }
        // Both eyes' viewports set while stereo is off, then the mode.
        void EnterMode(int32_t mode)
        {
            m_Device.SetStereoEyeViewport(0, { 0, 0, 320, 360 });
            m_Device.SetStereoEyeViewport(1, { 320, 0, 320, 360 });
            m_Device.SetSinglePassStereo(mode);
            // Drops what the mode change itself sent, such as the viewport of eye 0 on entering
            // mode 1.
            m_Impl.lines.clear();
        }

        // Declared before the device, so it is destroyed after the device that was given its
        // address.
        RecordingStereoImpl m_Impl;
        StereoDevice m_Device;
    };
}

TEST_F(SinglePassStereoTest, StartsMonoWithTheScaleOffsetsAndRegistersBothBlocks)
{
    // A fresh pair is used because the fixture's device already has matrices set and its
    // registration lines cleared.
    RecordingStereoImpl impl;
    StereoDevice device;
    device.InitStereoSupport(&impl);
    const SinglePassStereoSupport& stereo = device.GetStereoSupport();
    EXPECT_EQ(device.GetSinglePassStereo(), 0);
    EXPECT_EQ(device.GetStereoActiveEye(), 3);
    // Slot 2 is the mono slot, while 0 and 1 stand for the eyes.
    EXPECT_EQ(stereo.GetCurrentStereoSlot(), 2);
    EXPECT_FALSE(stereo.AreStereoMatricesActive());
    EXPECT_EQ(stereo.GetMonoBlock().scaleOffset[0], Vector4f(1, 1, 0, 0));
    EXPECT_EQ(stereo.GetMonoBlock().scaleOffset[1], Vector4f(1, 1, 0, 0));
    // Read as a scale in x and y and an offset in z and w, the two entries split a width of 0 to 1
    // in half: eye 0 maps 1 to 0.5, and eye 1 maps 0 to 0.5 and 1 to 1.
    EXPECT_EQ(stereo.GetPerEyeBlock().scaleOffset[0], Vector4f(0.5f, 1, 0, 0));
    EXPECT_EQ(stereo.GetPerEyeBlock().scaleOffset[1], Vector4f(0.5f, 1, 0.5f, 0));
    // The mono block is registered first, then the per-eye block. Both have the same size, so one
    // layout serves for both.
    const std::vector<std::string> expected = {
        "register 0 " + std::to_string(StereoConstantBufferNames[kStereoGlobals].name.index) + " 1088",
        "register 1 " + std::to_string(StereoConstantBufferNames[kStereoGlobalsLeftRight].name.index) + " 1088",
    };
    EXPECT_EQ(impl.lines, expected);
}

TEST_F(SinglePassStereoTest, EachKindWritesItsBlockOffsetsAndReadsBack)
{
    // The translation is expected again as the vector 1,2,3,1, uploaded next to the
    // camera-to-world matrix.
    Matrix4x4f cameraToWorld;
    cameraToWorld.SetTranslate(Vector3f(1, 2, 3));
    const struct
    {
        int32_t eye, kind;
        Matrix4x4f matrix;
        // A matrix takes 64 bytes and each kind holds a pair, so an offset is the start of the
        // kind plus 64 for eye 1. The view pair starts at 128, which puts eye 1 at 192. Vectors
        // take 16 bytes, so the pair at 1024 has eye 1 at 1040. Mono matrices use the first place
        // of each pair. An empty list means the matrix is stored without any upload.
        std::vector<std::string> uploads;
    } cases[] = {
        { 1, kStereoMatrixView, Scaled(2), { "matrix 1 192", "matrix 1 320", "matrix 1 448" } },
        { 0, kStereoMatrixProjection, Scaled(3), { "matrix 1 0" } },
        { 1, kStereoMatrixCameraToWorld, cameraToWorld, { "matrix 1 960", "vector 1 1040 1,2,3,1" } },
        { 2, kStereoMatrixView, Scaled(4), { "matrix 0 128", "matrix 0 256", "matrix 0 384" } },
        { 2, kStereoMatrixCameraToWorld, cameraToWorld, { "matrix 0 896", "vector 0 1024 1,2,3,1" } },
        { 0, kStereoMatrixWorldToCamera, Scaled(5), {} },
        { 1, kStereoMatrixCameraProjection, Scaled(6), {} },
        { 1, kStereoMatrixCameraInvProjection, Scaled(7), {} },
    };
    for (const auto& c : cases)
    {
        m_Impl.lines.clear();
        m_Device.SetStereoMatrix(c.eye, c.kind, c.matrix);
        EXPECT_EQ(m_Impl.lines, c.uploads) << c.eye << " " << c.kind;
        const Matrix4x4f* read = m_Device.GetStereoMatrix(c.eye, c.kind);
        // Stops the test before a null result is dereferenced below.
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(ApproxEqual(*read, c.matrix, 0)) << c.eye << " " << c.kind;
    }
    const StereoConstantBlock& block = Stereo().GetPerEyeBlock();
    EXPECT_TRUE(ApproxEqual(block.matrices[kStereoBlockView][1], Scaled(2), 0));
    // The inverse is computed rather than copied, hence the small tolerance where the stored
    // matrices must match exactly.
    EXPECT_TRUE(ApproxEqual(block.matrices[kStereoBlockInverseView][1], Scaled(0.5f), 1e-6f));
    // This kind was not uploaded, yet it is kept in the block.
    EXPECT_TRUE(ApproxEqual(block.matrices[kStereoBlockWorldToCamera][0], Scaled(5), 0));
    // Index 2 in the setter ends up at index 0 of the mono block.
    EXPECT_TRUE(ApproxEqual(Stereo().GetMonoBlock().matrices[kStereoBlockView][0], Scaled(4), 0));
    // The view-projection is derived when the view is set: the device-adjusted projection times the view.
    m_Device.SetStereoMatrix(1, kStereoMatrixProjection, Scaled(3));
    // Scale 3 times scale 2 gives 6 in the first element. The same product must appear both in the
    // matrix read back and in the block.
    m_Device.SetStereoMatrix(1, kStereoMatrixView, Scaled(2));
    const Matrix4x4f* viewProjection = m_Device.GetStereoMatrix(1, kStereoMatrixViewProjection);
    ASSERT_NE(viewProjection, nullptr);
    EXPECT_NEAR(viewProjection->Get(0, 0), 6.0f, 1e-6f);
    EXPECT_NEAR(block.matrices[kStereoBlockViewProjection][1].Get(0, 0), 6.0f, 1e-6f);
}

TEST_F(SinglePassStereoTest, UnsupportedKindsLogAndChangeNothing)
{
    const struct
    {
        bool set;
        int32_t kind;
        // A refused set logs two messages and a refused get one. Kind 3 can be read but not set,
        // so it appears in both groups with different results.
        std::vector<std::string> errors;
    } cases[] = {
        { true, 3, { "Trying to set an unsupported stereo matrix.", "Invalid param to SetStereoMatrix()" } },
        { true, 2, { "Trying to set an unsupported stereo matrix.", "Invalid param to SetStereoMatrix()" } },
        { false, 2, { "Trying to get an unsupported stereo matrix." } },
        { false, 6, { "Trying to get an unsupported stereo matrix." } },
        { false, 3, {} },
    };
    for (const auto& c : cases)
    {
        // Lives for one round only, so messages of one case are not counted in the next.
        LogCapture log;
        m_Impl.lines.clear();
        // A get must return null exactly when the case expects an error.
        if (c.set)
            m_Device.SetStereoMatrix(0, c.kind, Scaled(9));
        else
            EXPECT_EQ(m_Device.GetStereoMatrix(0, c.kind) == nullptr, !c.errors.empty());
        std::vector<std::string> messages;
        for (const LogCapture::Entry& entry : log.entries())
        {
            messages.push_back(entry.message);
            // Compares under the mask, so other mode bits may be set as well.
            EXPECT_EQ(entry.mode & kLogError, kLogError);
        }
        EXPECT_EQ(messages, c.errors) << c.kind;
        EXPECT_TRUE(m_Impl.lines.empty()) << c.kind;
    }
}

TEST_F(SinglePassStereoTest, DrawsPerModeAndActiveEyes)
{
    const struct
    {
        int32_t mode, activeEyes;
        // Mode 0 draws once in the mono slot. Mode 1 draws once per active eye, changing viewport
        // and constants in between. Modes 2 and 3 issue one draw, with multiplier 2 for both eyes
        // in mode 2 and 1 in mode 3. To leave out an eye they upload zero matrices for its
        // projection and view-projection, which collapse its geometry to a point, and put the real
        // ones back afterwards. For eye 1 alone, mode 2 keeps multiplier 2 and borrows that eye's
        // viewport during the draw.
        std::vector<std::string> calls;
        int32_t slotAfter;
    } cases[] = {
        { 0, 3, { "constants 2 0", "draw 1" }, 2 },
        { 1, 3, { "constants 0 0", "draw 1", "viewport 320,0,320,360", "constants 1 1", "draw 1" }, 1 },
        { 1, 1, { "constants 0 0", "draw 1" }, 0 },
        { 1, 2, { "constants 0 0", "viewport 320,0,320,360", "constants 1 1", "draw 1" }, 1 },
        { 2, 3, { "constants 0 0", "draw 2" }, 0 },
        { 2, 1, { "matrix 1 64 zero", "matrix 1 448 zero", "constants 0 0", "draw 1", "matrix 1 64", "matrix 1 448" }, 0 },
        { 2, 2,
          { "matrix 1 0 zero", "matrix 1 384 zero", "viewport 320,0,320,360", "constants 0 0", "draw 2", "matrix 1 0", "matrix 1 384",
            "viewport 0,0,320,360" },
          0 },
        { 3, 1, { "matrix 1 64 zero", "matrix 1 448 zero", "constants 0 0", "draw 1", "matrix 1 64", "matrix 1 448" }, 0 },
        { 3, 3, { "constants 0 0", "draw 1" }, 0 },
    };
    for (const auto& c : cases)
    {
        // Slot, mode and matrices carry over between draws, so each case gets its own device.
        StereoDevice device;
        RecordingStereoImpl impl;
        device.InitStereoSupport(&impl);
        SetEyeMatrices(device);
        device.SetStereoEyeViewport(0, { 0, 0, 320, 360 });
        device.SetStereoEyeViewport(1, { 320, 0, 320, 360 });
        device.SetSinglePassStereo(c.mode);
        device.SetActiveEye(c.activeEyes);
        impl.lines.clear();
        SinglePassStereoSupport& stereo = device.GetStereoSupport();
        // The three calls belong together in this order, and their output is compared as one
        // sequence. Afterwards mode 1 stays in the slot of the last eye, so slotAfter is 1 there
        // when eye 1 was active.
        stereo.BeforeStereoDraw();
        stereo.DrawStereo(StereoDrawArgs());
        stereo.AfterStereoDraw();
        EXPECT_EQ(impl.lines, c.calls) << c.mode << " " << c.activeEyes;
        EXPECT_EQ(stereo.GetCurrentStereoSlot(), c.slotAfter) << c.mode << " " << c.activeEyes;
        // Expected after each case, including mode 0 and masks with a single eye.
        EXPECT_TRUE(stereo.IsDrawingBothEyes());
    }
}

TEST_F(SinglePassStereoTest, MonoDrawsTakeTheDeviceInstanceMultiplier)
{
    for (int32_t multiplier : { 0, 1, 3 })
    {
        m_Impl.lines.clear();
        m_Device.SetInstanceMultiplier(multiplier);
        // Called on its own in mode 0, so no constants line comes before the draw.
        Stereo().DrawStereo(StereoDrawArgs());
        // A multiplier of 0 still draws once, while 1 and 3 pass through unchanged.
        EXPECT_EQ(m_Impl.lines, std::vector<std::string>{ "draw " + std::to_string(multiplier == 0 ? 1 : multiplier) });
    }
}

TEST_F(SinglePassStereoTest, ModeChangesMoveTheSlotAndTheViewport)
{
    const struct
    {
        int32_t from, to;
        // Only mode 1 touches the viewport here: entering it applies the one of eye 0, and leaving
        // it brings back the device's 640 by 360.
        std::vector<std::string> calls;
        int32_t slot;
    } cases[] = {
        { 0, 1, { "viewport 0,0,320,360" }, 0 },
        { 0, 2, {}, 0 },
        { 1, 0, { "viewport 0,0,640,360" }, 2 },
        { 2, 0, {}, 2 },
        { 3, 0, {}, 2 },
    };
    for (const auto& c : cases)
    {
        EnterMode(c.from);
        m_Device.SetSinglePassStereo(c.to);
        EXPECT_EQ(m_Impl.lines, c.calls) << c.from << "->" << c.to;
        EXPECT_EQ(Stereo().GetCurrentStereoSlot(), c.slot);
        // Back to mono, so that the next EnterMode again sets the eye viewports while stereo is
        // off.
        m_Device.SetSinglePassStereo(0);
    }
}

TEST_F(SinglePassStereoTest, EyeViewportsAndScissorsApplyToTheCurrentSlot)
{
    EnterMode(1);
    m_Device.SetStereoEyeViewport(0, { 1, 2, 3, 4 });
    m_Device.SetStereoEyeViewport(1, { 5, 6, 7, 8 }); // not the current slot: stored only
    // The last argument holds the call back, so no line with 9s is expected, neither now nor on
    // the switch to eye 1.
    Stereo().SetStereoViewport(0, { 9, 9, 9, 9 }, true); // deferred
    const RectInt scissors[2] = { { 10, 0, 5, 5 }, { 20, 0, 5, 5 } };
    m_Device.SetStereoScissorRects(scissors);
    // Turned on before the switch, which is expected to bring the second rectangle along with the
    // viewport of eye 1.
    m_Device.scissor = true;
    Stereo().SwitchStereoEye();
    // The first three lines come from the setters acting on slot 0, the other three from the
    // switch: viewport, then scissor, then constants for slot 1.
    const std::vector<std::string> expected = { "viewport 1,2,3,4", "scissor on", "scissor 10,0,5,5", "viewport 5,6,7,8", "scissor 20,0,5,5",
                                                "constants 1 1" };
    EXPECT_EQ(m_Impl.lines, expected);
}

TEST_F(SinglePassStereoTest, PopRestoresThePushedBlockAndAnEmptyPopChangesNothing)
{
    // This kind causes no upload of its own, so only the block contents can show whether the pop
    // worked.
    m_Device.SetStereoMatrix(0, kStereoMatrixWorldToCamera, Scaled(2));
    m_Device.PushStereoMatrices();
    m_Device.SetStereoMatrix(0, kStereoMatrixWorldToCamera, Scaled(3));
    m_Impl.lines.clear();
    m_Device.PopStereoMatrices();
    // The per-eye block goes back in a single call instead of one upload per matrix.
    EXPECT_EQ(m_Impl.lines, std::vector<std::string>{ "restore 1" });
    EXPECT_TRUE(ApproxEqual(Stereo().GetPerEyeBlock().matrices[kStereoBlockWorldToCamera][0], Scaled(2), 0));
    EXPECT_EQ(Stereo().GetPushedBlockCount(), 0u);

    m_Device.SetStereoMatrix(0, kStereoMatrixWorldToCamera, Scaled(4));
    m_Impl.lines.clear();
    // Starts after the valid pop, so only the pop on the empty stack can add an entry.
    LogCapture log;
    m_Device.PopStereoMatrices();
    // Exactly one entry must exist before it is indexed below.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
    EXPECT_TRUE(m_Impl.lines.empty());
    EXPECT_TRUE(ApproxEqual(Stereo().GetPerEyeBlock().matrices[kStereoBlockWorldToCamera][0], Scaled(4), 0));
}

TEST_F(SinglePassStereoTest, DeviceTransformsMirrorIntoTheMonoBlock)
{
    m_Device.SetViewMatrix(Scaled(2));
    m_Device.SetProjectionMatrix(Scaled(1));
    // The view setter uploads the view, its inverse and the view-projection, at 128, 256 and 384.
    // The projection setter uploads only the projection at 0. No per-eye lines appear while stereo
    // matrices are inactive.
    const std::vector<std::string> expected = { "matrix 0 128", "matrix 0 256", "matrix 0 384", "matrix 0 0" };
    EXPECT_EQ(m_Impl.lines, expected);
    EXPECT_TRUE(ApproxEqual(Stereo().GetMonoBlock().matrices[kStereoBlockView][0], Scaled(2), 0));
    EXPECT_TRUE(ApproxEqual(Stereo().GetMonoBlock().matrices[kStereoBlockInverseView][0], Scaled(0.5f), 1e-6f));

    // With stereo matrices active, the device setters also set both eyes.
    Stereo().SetStereoMatricesActive(true);
    m_Device.SetViewMatrix(Scaled(4));
    EXPECT_TRUE(ApproxEqual(*m_Device.GetStereoMatrix(0, kStereoMatrixView), Scaled(4), 0));
    EXPECT_TRUE(ApproxEqual(*m_Device.GetStereoMatrix(1, kStereoMatrixView), Scaled(4), 0));
}
