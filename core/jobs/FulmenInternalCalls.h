#pragma once

// Registers the managed entry points of the compiled-job service
// ("Zeroza.Fulmen.LowLevel.FulmenCompilerService::...") with the managed
// runtime by name; run before the runtime starts.
void RegisterFulmenCompilerServiceInternalCalls();
