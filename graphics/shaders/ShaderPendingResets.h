#pragma once

// Fills the player-loop step that resets, once per frame, the shaders queued
// with Shader::QueueForPendingReset.
void RegisterShaderPlayerLoopSteps();
