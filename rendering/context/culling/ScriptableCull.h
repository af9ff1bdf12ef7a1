#pragma once

#include <cstdint>

class ScriptableRenderContext;
struct CullResults;
struct ScriptableCullingParameters;

// Validates the parameters, culls the scene with them (culling groups first)
// and fills the arrays a pipeline reads. The context owns the results until
// it is destroyed. Null, with an error logged, for invalid parameters.
CullResults* CullWithScriptableParameters(ScriptableRenderContext& context, const ScriptableCullingParameters& parameters);

// The visible lights, off-screen vertex lights and visible reflection probes
// of a finished cull, probes ordered by `sortingCriteria`.
void BuildScriptableCullArrays(CullResults& results, int32_t sortingCriteria);
