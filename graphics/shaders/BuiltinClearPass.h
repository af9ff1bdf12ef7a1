#pragma once
// Clearing render targets by drawing uses the builtin clear shader, whose pass k
// writes what the clear flags k name (colour 1, depth 2, stencil 4).

class GfxDevice;
class ShaderPropertySheet;

// Applies pass `pass` of the builtin clear shader with `sheet` (none: an empty
// sheet); false when the shader cannot be had, its active subshader has not
// exactly 8 passes, or the pass cannot be drawn.
bool ApplyBuiltinClearShaderPass(GfxDevice& device, int pass, ShaderPropertySheet* sheet);
