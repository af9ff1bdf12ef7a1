#pragma once

// Stores the player's per-frame functions into their player-loop step cells:
// cached-data clean-up early in the frame, and around rendering the
// frame-started hooks, the frame's rendering (outside batch mode) and the
// frame-complete hooks, the last two only in frames that render; at the very
// end the end-of-frame callbacks.
void RegisterPlayerFrameSteps();
