#include "lighting/rendernodes/RenderStateHooks.h"

RenderStateHooks& GetRenderStateHooks()
{
    static RenderStateHooks hooks;
    return hooks;
}
