// The Texture3D reader under fuzzing.
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/fuzz/FlatTextureReadFuzzing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFlatTextureFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReadFlatTexture<Texture3D>(data, size);
    return 0;
}
