#pragma once

// Cameras take the size of screen and display targets from the screen manager.
void InstallCameraPlatformHooks();
