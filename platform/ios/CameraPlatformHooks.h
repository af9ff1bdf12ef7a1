#pragma once

// Cameras take the size of screen targets from the screen manager.
void InstallCameraPlatformHooks();
