#pragma once

// Fills the engine's slots that the iOS player layer serves: the screen
// manager's creation and destruction, the device identifier, the Metal
// device's display steps and the displays' rectangles. Called once
// by the framework's warm-up, before the engine starts.
void InstallPlatformHooks();
