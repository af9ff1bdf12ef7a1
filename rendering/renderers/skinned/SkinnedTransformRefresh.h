#pragma once

// The skinned renderer type's share of the renderer transform update: before
// every cull the renderers whose bones may have moved (a root bone of their
// own, bounds that follow the bones, or visible) are marked changed, and the
// type's job refreshes their world matrix and bounds from the root bone.
void RegisterSkinnedTransformRefresh();
