#pragma once

#include "core/memory/MemLabelId.h"

class ShaderSubProgram;
struct RuntimeShader;

// The frame's graphics jobs and the commands recorded for the render thread
// may still name device programs and parameter blocks of shaders: lets the
// jobs finish and waits for the render thread before any of them is freed.
// Call it outside locks a graphics job may take (a job may be queueing a shader).
void FinishWorkThatMayNamePrograms();

// Frees a variant taken out of its program, from any thread: at once when no
// recorded work can name it (no device client, no graphics jobs), else kept
// until the next FreeRetiredPrograms.
void RetireSubProgram(ShaderSubProgram* subProgram, MemLabelId label);
// A runtime shader replaced off the main thread, which may be drawing with it: always kept.
void RetireRuntimeShader(RuntimeShader* runtime);
bool HasRetiredPrograms();
// On the main thread, after FinishWorkThatMayNamePrograms and before new work is recorded.
void FreeRetiredPrograms();
