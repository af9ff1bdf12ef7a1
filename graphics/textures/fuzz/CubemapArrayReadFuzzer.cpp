// The CubemapArray reader under fuzzing.
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/fuzz/FlatTextureReadFuzzing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFlatTextureFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReadFlatTexture<CubemapArray>(data, size);
    return 0;
}
