// The CubemapArray reader under fuzzing.
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/fuzz/TextureReadFuzzing.h"

VISTREL_TEXTURE_READ_FUZZER(FuzzReadFlatTexture, CubemapArray)
