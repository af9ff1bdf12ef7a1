#pragma once

// The player's per-frame work around rendering and memory, on the main thread.

// Renders every display's cameras, canvases and immediate-mode GUI and marks
// the frame as awaiting presentation; presents at once when asked. A lost
// device that cannot be restored skips the frame with a log entry.
void PlayerRenderFrame(bool present);
// Presents the rendered frame (in batch mode only finishes the device frame).
void PlayerPresentFrame();
bool IsFrameAwaitingPresentation();

// The XR frame-started hook, then the before-render hook.
void RunFrameStartedHooks();
// Within "PlayerEndOfFrame": the device's marker, the end-of-frame delayed
// calls, then the XR frame-complete hook.
void RunFrameCompleteHooks();

// Releases render textures and buffers unused for 15 frames, then the
// installed cached-data clean-up.
void CleanupCachedData();
// Once a frame: the same release, then the installed memory maintenance.
void FrameMemoryMaintenance();
// After assets or scene objects were unloaded: unloaded-objects callbacks,
// every unused render buffer, a managed collection and the quality level again.
void CleanupAfterUnload();
