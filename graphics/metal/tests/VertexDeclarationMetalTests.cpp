/*
 * Checks that a device returns the same vertex declaration for equal layouts and a different one
 * when a single channel offset changes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/VertexDeclarationMetal.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

TEST(VertexDeclarationMetal, TheDeviceSharesOneDeclarationPerLayoutThatKeepsTheLayout)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    auto device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 1, 3};
    layout.channels[3] = {1, 12, 1, 2};
    VertexChannelsInfo other = layout;
    other.channels[3].offset = 16;

    auto* declaration = static_cast<VertexDeclarationMetal*>(device->GetVertexDeclaration(layout));
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(std::memcmp(&declaration->channels, &layout, sizeof(layout)), 0);
    // The channels use streams 0 and 1, so the mask is 1 << 0 | 1 << 1 = 3.
    EXPECT_EQ(declaration->GetStreamMask(), 3u);
    EXPECT_EQ(device->GetVertexDeclaration(layout), declaration);
    EXPECT_NE(device->GetVertexDeclaration(other), declaration);
    // The test never deletes the declarations it was given, and it makes no use of them after the
    // device is gone.
    device.reset();
    SetGfxDevice(nullptr);
}
