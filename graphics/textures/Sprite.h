#pragma once

#include "objects/types/EditorExtension.h"

// The sprite asset: a rectangle of a texture drawn as a small mesh. Only its
// class registration lives here so far; its data and operations come with
// the sprite code.
class Sprite : public NamedObject
{
    VISTREL_CLASS(Sprite, NamedObject)
public:
    explicit Sprite(MemLabelId label) : NamedObject(label) {}
};
