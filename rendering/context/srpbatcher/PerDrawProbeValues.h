#pragma once
// A node's light-probe values as both draw paths write them: the seven SH
// vectors and the probe occlusion, chosen by the node's light-probe kind.

class ShaderPropertySheet;
struct RenderNode;
struct Vector4f;

// Kinds 2 to 4: the node's interpolated probes; kind 1: `ambient`, the
// light-probe context's ambient vectors (null: the defaults); kind 0: the
// defaults. False, with nothing to write, for kind 5 (the renderer's values).
bool SelectPerDrawSH(const RenderNode& node, const Vector4f* ambient, Vector4f out[7]);

// (1, 1, 1, 1) for a lightmapped node or a kind below 2, else the node's
// interpolated occlusion; kind 5 takes `block`'s own value when it has one.
Vector4f SelectPerDrawProbeOcclusion(const RenderNode& node, const ShaderPropertySheet* block);
