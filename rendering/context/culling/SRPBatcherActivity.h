#pragma once
// Whether draws go through the SRP batcher: the stored setting, taken into
// account at the next refresh (the start of every pipeline cull and the end
// of every Submit). Main thread only.

void SetUseScriptableRenderPipelineBatching(bool use);
bool GetUseScriptableRenderPipelineBatching();
void RefreshSRPBatcherActive();
bool IsSRPBatcherActive();
