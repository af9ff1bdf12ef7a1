#pragma once

// Fills the Metal device's display slots: the displays start their frame when
// the device begins one, present (and hand their frames on) before the frame
// is committed, and end their frame after.
void InstallDisplayFrameHooks();
