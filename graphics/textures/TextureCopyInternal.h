#pragma once
// What the texture copy forms share between their files.

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

class Texture;

// One element's CPU pixels (all its levels); null data when there is nothing to keep in step.
struct CopyElementData
{
    uint8_t* data = nullptr;
    uint64_t size = 0;
    GraphicsFormat format = kGraphicsFormatNone;
    int32_t slice = 0; // the element asked for; a volume's slice
};
CopyElementData GetTextureCPUElementData(Texture& texture, int32_t element);

int32_t CopySampleCount(const Texture& texture);
bool CheckSampleCounts(const Texture& source, const Texture& destination);
// The start of a level (of a volume: of its slice) inside an element's CPU pixels; null when the data is too short.
uint8_t* GetCPULevel(const CopyElementData& element, const Texture& texture, int32_t mip);
