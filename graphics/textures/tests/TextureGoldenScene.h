#pragma once
// The scene of the texture golden tests: one texture sampled over a full-screen quad
// by the Metal device.

#include <cstdint>
#include <vector>

#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/TexturedMeshPrograms.h"

class TextureGoldenTest : public MetalDeviceTest
{
protected:
    // Draws the quad (v = 0 at the bottom, uv in channel 3) into a 16x16 target with
    // `texture` bound at slot 0 and the fragment stage `fragmentEntry` of `shaders`;
    // returns the pixels, top row first.
    std::vector<uint32_t> DrawTextureQuad(TextureID texture, const char* shaders = kTexturedMeshShaders,
                                          const char* fragmentEntry = "texturedFragment");
};
