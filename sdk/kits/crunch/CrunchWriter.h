#pragma once

#include <cstdint>
#include <vector>

// A container of `levels` levels of `faces` faces; `blocks` holds, level by level and
// face by face within a level, each level's packed rows of blocks.
std::vector<uint8_t> WriteCrunchContainer(uint32_t formatCode, uint32_t width, uint32_t height, uint32_t levels, uint32_t faces,
                                          const std::vector<uint8_t>& blocks, uint8_t containerMarker = 1);
