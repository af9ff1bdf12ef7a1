/*
 * Registers the Sprite class with the object system, using default options.
 */
#include "graphics/textures/Sprite.h"

#include "objects/types/ClassRegistration.h"

VISTREL_IMPLEMENT_CLASS(Sprite, 213, {});
