#pragma once

// The frame's graphics jobs and the commands recorded for the render thread
// may still name device programs and parameter blocks of shaders: lets the
// jobs finish and waits for the render thread before any of them is freed.
// Call it outside locks a graphics job may take (a job may be queueing a shader).
void FinishWorkThatMayNamePrograms();
