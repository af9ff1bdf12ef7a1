#pragma once
// The stored SRP-batching setting, taken into account at the next refresh
// (the start of every pipeline cull and the end of every Submit); the flag
// itself is the material code's IsSRPBatcherActive. Main thread only.

void SetUseScriptableRenderPipelineBatching(bool use);
bool GetUseScriptableRenderPipelineBatching();
void RefreshSRPBatcherActive();
