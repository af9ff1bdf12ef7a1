#pragma once

// What the render-context wrappers check and convert: the context the managed
// value carries, culling results of that context, DrawRenderers' arguments
// and a camera's sorting settings.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class Camera;
class ScriptableRenderContext;
struct CullResults;
struct DrawRenderersRecord;
struct DrawingSettings;
struct FilteringSettings;
struct SortingSettings;

// The native context in the first field of a managed ScriptableRenderContext.
ScriptableRenderContext* ContextOf(const void* managed);
// A context the pipeline was not given (a default value) raises ArgumentException.
ScriptableRenderContext* CheckedContext(ScriptableRenderContext* context, ScriptingExceptionPtr& exception);
// Results of another context (or none) would be read after that context freed
// them: ArgumentException, false.
bool CheckCullResultsOfContext(const ScriptableRenderContext& context, const CullResults* results, ScriptingExceptionPtr& exception);

struct DrawRendererArguments
{
    CullResults* cullResults;
    const DrawingSettings* drawing;
    const FilteringSettings* filtering;
    int32_t tagName;
    bool isPassTagName;
    const int32_t* tagValues;
    const void* stateBlocks; // RenderStateBlock[stateCount]
    int32_t stateCount;
};
// The record DrawRenderers and CreateRendererList hand over, with copies of the
// tag values and state blocks that the context frees after Submit; false after
// a refusal went into the record.
bool MakeDrawRenderersRecord(const ScriptableRenderContext& context, const DrawRendererArguments& arguments, DrawRenderersRecord& record,
                             ScriptingExceptionPtr& exception);

SortingSettings SortingSettingsFromCamera(Camera& camera);
