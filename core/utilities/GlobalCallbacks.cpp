#include "core/utilities/GlobalCallbacks.h"

#include <new>

namespace
{
    // Constructed on first use and never destroyed: callbacks may fire during
    // static destruction of other units.
    alignas(GlobalCallbacks) unsigned char g_Storage[sizeof(GlobalCallbacks)];
}

GlobalCallbacks& GetGlobalCallbacks()
{
    static GlobalCallbacks* callbacks = new (g_Storage) GlobalCallbacks();
    return *callbacks;
}
