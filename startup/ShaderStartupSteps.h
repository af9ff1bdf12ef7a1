#pragma once

// The shader and builtin-resource steps of engine graphics start-up and
// shutdown, and the frame's builtin time values, as the engine and player
// slots call them.
void CreateShaderState();
void LoadBuiltinGraphicsResources();
void UnloadGraphicsResources();
void SetFrameTimeShaderValues();
