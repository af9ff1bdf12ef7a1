#pragma once

class GfxDevice;
struct RenderTargetSetup;

// Memoryless surfaces keep no contents: loads become don't-care and stores
// become resolves or don't-care, with a warning logged the first time each
// kind of correction happens. The surfaces are read as `device` describes them.
void ValidateMemorylessActions(const GfxDevice& device, RenderTargetSetup& setup);

// Process-wide: whether the engine lets the display's depth be memoryless when
// the player asks for it conditionally; granted from the start.
void SetMemorylessDepthPermission(bool permitted);
bool HasMemorylessDepthPermission();
