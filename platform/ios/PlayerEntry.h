#pragma once
// Where the platform layer and the engine meet: start-up, pause, frames,
// unload, quit and clean-up of the player, and the screen functions the
// engine calls. Main thread.

#include <cstdint>

class FirstThrow;
struct RenderSurfaceBase;
class UIScreen;

// Start-up and shutdown. Fatal failures print "   <reason>" and end the process with status 1.
void PreparePlayer(int argc, const char* const* argv);
void InitScriptingRuntimeFromDataFolder();
// False when a clean-up asked during the engine's start took the player down.
bool InitPlayerNoGraphics(const char* dataBundlePath);
bool InitPlayerGraphics();
// False when the player cannot be cleaned up now, or a clean-up is already
// under way; then nothing of it is taken down. A throw of the scripts hearing of
// the end is kept in `thrown` for the caller to pass on once it has done its part.
bool CleanupPlayer(FirstThrow& thrown);
// False when the player was quit during the reload.
bool ReloadPlayer();
void RequestPlayerUnload();
// An unload (or a quit) asked for and not yet served by a frame.
bool IsPlayerUnloadRequested();
void RequestPlayerQuit(int32_t exitCode);

// Pause, focus and memory.
void ZerozaPause(int32_t pause);
// 1 while the runtime is not up.
int32_t ZerozaIsPaused();
// Pauses asked so far: one who paused the player can tell whether another asked for a pause since.
uint32_t ZerozaPauseRequestCount();
void SkipNextPauseMessage();
void PrepareResume();
void SetPlayerFocusFromPlatform(bool focus);
void NotifyLowMemory();
void SetScreenCanSleep(bool canSleep);
void RecordLaunchEvent(int32_t launchType);

// Frames.
bool IsPlayerStarted();
void RunPlayerFrame(int32_t batchMode);
void RepaintPlayerFrame();
void RepaintPlayerFrameInPool();
// Inline frames after a surface rebuild, none while the application is inactive;
// each stamps its start for the frame pacing, and their presents are skipped.
void RepaintPlayerFramesAfterSurfaceRebuild(int32_t frames);
// On the thread that presents: whether the frame being presented is one of those.
bool IsSkipPresent();
void ApplyPendingScreenRequests();
void FinishGpuWorkForRotation();

// Screen.
void GetRequestedRenderingSize(int32_t& width, int32_t& height);
void GetSystemScreenSize(int32_t& width, int32_t& height);
void UpdateScreenSurfaceSize(int32_t width, int32_t height, int32_t orientation);
int32_t GetEngineScreenOrientation();
bool IsOrientationEnabled(int32_t orientation);
// -1 when no fixed target density applies.
double GetScreenScaleOverride(const UIScreen& screen);
void SetBackBufferFromMainSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth);
