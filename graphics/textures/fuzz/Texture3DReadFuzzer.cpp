// The Texture3D reader under fuzzing.
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/fuzz/TextureReadFuzzing.h"

VISTREL_TEXTURE_READ_FUZZER(FuzzReadFlatTexture, Texture3D)
