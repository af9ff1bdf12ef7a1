#pragma once

// Peers of the pointer-holding arguments the rendering bindings read: compute
// and graphics buffers, property blocks, command buffers; and the render-pass
// actions they narrow.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/scripting/ScriptingWrapperLayout.h"

class RenderingCommandBuffer;
class ShaderPropertySheet;
struct TypeInfo;

// The wrapper of the object with this id: the live object, else the one loaded
// from its file; null for 0, for ids that resolve to nothing and for objects
// not of `type` (the class the script is given it as).
ScriptingObjectPtr WrapperForInstanceIDOrLoad(int32_t instanceID, const TypeInfo& type);

// The device buffer handle of a managed ComputeBuffer or GraphicsBuffer; 0 for
// a null buffer and for one without a device buffer.
int32_t GraphicsBufferHandleOf(ScriptingObjectPtr buffer);
// The sheet of a managed MaterialPropertyBlock, null for none.
inline ShaderPropertySheet* PropertySheetOf(ScriptingObjectPtr block)
{
    return static_cast<ShaderPropertySheet*>(GetCachedPtrFromScriptingWrapper(block));
}
// The native buffer of a managed CommandBuffer, or ArgumentNullException naming
// the parameter for a null or released one.
RenderingCommandBuffer* RequiredCommandBuffer(ScriptingObjectPtr buffer, const char* parameterName, ScriptingExceptionPtr& exception);

// A render-pass load or store action from a script as the byte the passes take;
// false with an ArgumentException for a value outside its enumeration, which cut
// to a byte would be another action.
bool NarrowLoadAction(int32_t value, uint8_t& out, ScriptingExceptionPtr& exception);
bool NarrowStoreAction(int32_t value, uint8_t& out, ScriptingExceptionPtr& exception);
