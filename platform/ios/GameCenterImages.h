#pragma once
// The managed Texture2D images Game Center hands to managed code.

#include <cstddef>
#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

// A new 76 x 76 texture of format 5, for a user without a photo yet.
ScriptingObjectPtr NewGameCenterPlaceholderImage();
// A new texture the photo's size in points, filled by decoding its PNG bytes.
ScriptingObjectPtr NewGameCenterPhotoImage(const uint8_t* png, size_t size, double widthPoints, double heightPoints);
