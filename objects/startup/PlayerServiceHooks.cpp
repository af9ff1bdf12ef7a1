/*
 * Each accessor returns one shared hook set, constructed on first call.
 */
#include "objects/startup/PlayerServiceHooks.h"

PlayerServiceHooks& GetPlayerServiceHooks()
{
    static PlayerServiceHooks hooks;
    return hooks;
}

PlayerFrameHooks& GetPlayerFrameHooks()
{
    static PlayerFrameHooks hooks;
    return hooks;
}
