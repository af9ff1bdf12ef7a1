// The Texture2D reader under fuzzing.
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/fuzz/TextureReadFuzzing.h"

VISTREL_TEXTURE_READ_FUZZER(FuzzReadStoredTexture, Texture2D)
