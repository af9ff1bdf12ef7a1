// The Texture2DArray reader under fuzzing.
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/fuzz/TextureReadFuzzing.h"

VISTREL_TEXTURE_READ_FUZZER(FuzzReadFlatTexture, Texture2DArray)
