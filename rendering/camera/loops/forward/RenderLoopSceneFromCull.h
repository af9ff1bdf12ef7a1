#pragma once

struct CullResults;
struct RenderLoopScene;

// The loops' view of a cull's render snapshot: its visible nodes and active
// lights, holding one reference on the snapshot; null when the cull has none.
RenderLoopScene* AcquireRenderLoopSceneFromCull(CullResults& results);
