// The Cubemap reader under fuzzing.
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/fuzz/TextureReadFuzzing.h"

VISTREL_TEXTURE_READ_FUZZER(FuzzReadStoredTexture, Cubemap)
