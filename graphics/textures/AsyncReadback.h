#pragma once
// Formats that readbacks, 32-bit pixel writes and the image code take as
// source and destination (tested on the linear twin).

#include "graphics/textures/GraphicsFormat.h"

bool IsAsyncReadbackFormatSupported(GraphicsFormat format);
