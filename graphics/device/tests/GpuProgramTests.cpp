/*
 * Drives the creation of GPU programs from a typed blob against a device whose renderer type the
 * test picks, and checks the result, the warning and the rule for skipping types at load. A test
 * calls Use first, since creation and skipping depend on the installed device, then may set the
 * hook that makes Metal programs. TearDown clears these process-wide settings again so that the
 * next test starts without them.
 */
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
class RendererDevice : public StubGfxDevice
{
public:
    explicit RendererDevice(GfxDeviceType type) { m_Renderer = type; }
};

// Installs a device of the given type as the real and the calling thread's device.
class GpuProgramTest : public ::testing::Test
{
protected:
    void Use(GfxDeviceType type)
    {
        // The assignment destroys the device of an earlier call, so both global pointers have to
        // be set again right after it. The loop over skip cases depends on this, as it calls Use
        // once per case.
        m_Device = std::make_unique<RendererDevice>(type);
        SetRealGfxDevice(m_Device.get());
        SetGfxDevice(m_Device.get());
    }
    void TearDown() override
    {
        // The globals are cleared while m_Device is still alive; the fixture destroys it later,
        // and they must not outlive it.
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        SetCreateGpuProgramMetalHook(nullptr);
    }
    static GpuProgram* Create(int32_t type, size_t blobSize)
    {
        // The blob has four bytes, so blobSize may be 0 to 4. The mask 0x5 and the identity map
        // are recognisable values that the tests look for in the finished program.
        static const uint8_t kBlob[4] = {1, 2, 3, 4};
        GpuProgramCreationData data;
        data.vertexInputMask = 0x5;
        for (int32_t i = 0; i < kVertexChannelCount; ++i)
            data.attributeMap[i] = uint8_t(i);
        return CreateGpuProgramFromBlob(type, kBlob, blobSize, data);
    }

private:
    std::unique_ptr<RendererDevice> m_Device;
};

GpuProgram* MakeMetalProgram(int32_t, const void*, size_t, const GpuProgramCreationData&)
{
    // Ignores the creation data, so the mask and map found in the program later can't have been
    // set here.
    return VISTREL_NEW(GpuProgram, MemLabelId::GfxDevice)();
}
}  // namespace

TEST_F(GpuProgramTest, ProgramTypesAndTheirDevices)
{
    Use(kGfxRendererMetal);
    SetCreateGpuProgramMetalHook(&MakeMetalProgram);
    struct Case
    {
        int32_t type;
        size_t blobSize;
        bool created, warned;
    } cases[] = {
        {0, 4, false, true},  {13, 4, false, true}, {26, 4, false, true}, {1, 4, false, false}, {9, 4, false, false},
        {25, 4, false, false}, {31, 4, false, false}, {18, 4, false, false}, {23, 4, true, false}, {24, 4, true, false},
        {23, 0, true, false},
    };
    for (const Case& c : cases)
    {
        // A fresh capture per case keeps the warning of one type from counting for the next.
        LogCapture log;
        GpuProgram* program = Create(c.type, c.blobSize);
        EXPECT_EQ(program != nullptr, c.created) << c.type;
        EXPECT_EQ(log.Contains("shader program type is unrecognised"), c.warned) << c.type;
        if (program != nullptr)
        {
            EXPECT_EQ(program->GetVertexInputMask(), 0x5u) << c.type;
            EXPECT_EQ(program->GetAttributeMap()[13], 13) << c.type;
            GetGfxDevice()->DestroyGpuProgram(program);
        }
    }

    // Without a Metal program maker a vertex program without code still gets its placeholder.
    SetCreateGpuProgramMetalHook(nullptr);
    EXPECT_EQ(Create(24, 4), nullptr);
    GpuProgram* placeholder = Create(23, 0);
    // The cast gives null for a null program as well as for another class, so this one check
    // guards the calls below.
    ASSERT_NE(dynamic_cast<GpuProgramDummyMetal*>(placeholder), nullptr);
    EXPECT_EQ(placeholder->GetOutputMask(), 15u);
    EXPECT_FALSE(placeholder->HasStage(0));
    EXPECT_TRUE(placeholder->IsSupported());
    GetGfxDevice()->DestroyGpuProgram(placeholder);
}

TEST_F(GpuProgramTest, MetalTypesOnOtherDevicesAreNullSilently)
{
    Use(kGfxRendererNull);
    LogCapture log;
    EXPECT_EQ(Create(24, 4), nullptr);
    EXPECT_EQ(Create(23, 0), nullptr);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(GpuProgramTest, TypesTheLoaderMaySkip)
{
    // On Metal, types 0 and 26 are not skipped, although creating them yields null: they reach
    // creation and cause its warning. Types 1, 25 and 31, which creation turns down silently, are
    // skipped.
    struct Case
    {
        GfxDeviceType device;
        int32_t type;
        bool skip;
    } cases[] = {
        {kGfxRendererNull, 0, true},   {kGfxRendererNull, 23, true},   {kGfxRendererMetal, 23, false}, {kGfxRendererMetal, 24, false},
        {kGfxRendererMetal, 0, false}, {kGfxRendererMetal, 26, false}, {kGfxRendererMetal, 30, false}, {kGfxRendererMetal, 1, true},
        {kGfxRendererMetal, 2, true},  {kGfxRendererMetal, 14, true},  {kGfxRendererMetal, 22, true},  {kGfxRendererMetal, 25, true},
        {kGfxRendererMetal, 31, true},
    };
    for (const Case& c : cases)
    {
        Use(c.device);
        EXPECT_EQ(ShouldSkipGpuProgramType(c.type), c.skip) << "device " << c.device << " type " << c.type;
    }
}
