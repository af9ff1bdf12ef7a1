#pragma once

#include <cstdint>

#include "core/strings/String.h"

class Object;

// The manager of `slot` stored in a global managers file: the object with local id slot + 1, or null.
Object* LoadManagerFromFile(core::string_ref path, int32_t slot);

// Loads the managers start-up needs first (player, input, build, graphics and
// quality settings, initialize-on-load list) into their slots; empty on
// success, else the failure text naming the first one missing or of the wrong class.
core::string LoadFirstGlobalManagers(core::string_ref managersPath);

// Loads the global managers of the slots in `slotMask` (0 to 19), then the
// assets the managers need as the assets file's preload list names them, then
// the whole assets file; empty on success, else the failure text.
core::string LoadRemainingGlobalManagers(core::string_ref managersPath, core::string_ref assetsPath, uint32_t slotMask);
