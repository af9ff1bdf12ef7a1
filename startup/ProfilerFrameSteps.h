#pragma once

// Stores the profiler's per-frame functions into their player-loop step cells.
// One profiler frame ends per player frame: at the very end of the loop when
// the device presents right after drawing, otherwise at the start of the next
// loop, just before that frame's presentation. The frame statistics are timed
// from the start of the loop to the statistics step near its end.
void RegisterProfilerFrameSteps();
