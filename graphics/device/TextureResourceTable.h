#pragma once

#include "graphics/device/GfxDeviceTypes.h"

// The native objects behind texture ids: 1,024 pages of 1,024 entries, each
// page made when an id in it is first stored. Ids at or above 0x100000 are
// refused with an error naming the operation.
bool SetTextureResource(TextureID texture, void* resource);
void* GetTextureResource(TextureID texture);
void FreeTextureResourcePages();
