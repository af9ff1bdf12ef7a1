/*
 * Hands out one hook table, built empty on first use.
 */
#include "scripting/scripts/ScriptComponentHooks.h"

ScriptComponentHooks& GetScriptComponentHooks()
{
    static ScriptComponentHooks hooks;
    return hooks;
}
