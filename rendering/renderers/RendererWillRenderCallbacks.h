#pragma once

#include <cstdint>

#include "core/utilities/CallbackArray.h"

class BaseRenderer;

// Called before a renderer is drawn outside culling: (renderers, count, lighting context).
using RendererWillRenderCallbackArray = CallbackArray<BaseRenderer* const*, int32_t, const void*>;

// One array per renderer type.
RendererWillRenderCallbackArray& GetRendererWillRenderCallbacks(int32_t rendererType);
