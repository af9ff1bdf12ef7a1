#pragma once
// The rendering API the player runs with: Metal when the system's Metal
// framework gives a device (the one the Metal graphics device then runs on).

#include <cstdint>
#include <memory>

class MTLDevice;
class NSBundle;

// Opens the Metal framework and creates the system device; without either
// the process stops (an assertion). Answers the selected API.
int32_t SelectRenderingAPIImpl();
// apiMetal (4) once a Metal device was created, else 0.
int32_t ZerozaSelectedRenderingAPI();
// Prints the "-nographics" notice when asked for; always Metal.
int32_t DefaultRenderingAPI();
std::shared_ptr<NSBundle> GetMetalBundle();
