#pragma once

class GfxDevice;
class MTLDevice;

// The device of type Metal: null when the system has no Metal device.
GfxDevice* CreateMetalGfxDevice();
// The system's Metal device the graphics device runs on, or null.
MTLDevice* GetMetalDevice();
