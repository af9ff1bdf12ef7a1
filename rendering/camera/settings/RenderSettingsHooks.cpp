/*
 * Holds the one shared hook table, created empty on first use.
 */
#include "rendering/camera/settings/RenderSettingsHooks.h"

RenderSettingsHooks& GetRenderSettingsHooks()
{
    static RenderSettingsHooks hooks;
    return hooks;
}
