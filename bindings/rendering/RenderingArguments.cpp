/*
 * Converts single arguments for the rendering calls: wrappers to native buffers or buffer ids,
 * stored instance ids to wrappers, and managed enum integers to bytes. Optional values fall back
 * to 0 or null without an exception, while required or out-of-range ones are refused through the
 * exception argument.
 */
#include "bindings/rendering/RenderingArguments.h"

#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "objects/types/Object.h"
#include "objects/types/TypeInfo.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"

int32_t GraphicsBufferHandleOf(ScriptingObjectPtr buffer)
{
    const auto* native = static_cast<const GraphicsBuffer*>(GetCachedPtrFromScriptingWrapper(buffer));
    // A buffer object without a device buffer counts as no buffer, so callers get 0 both for it
    // and for a missing native object.
    return native != nullptr && native->GetDeviceBuffer() != nullptr ? int32_t(native->GetBufferID()) : 0;
}

RenderingCommandBuffer* RequiredCommandBuffer(ScriptingObjectPtr buffer, const char* parameterName, ScriptingExceptionPtr& exception)
{
    return static_cast<RenderingCommandBuffer*>(ResolvePointerHolderArgument(buffer, parameterName, exception));
}

ScriptingObjectPtr WrapperForInstanceIDOrLoad(int32_t instanceID, const TypeInfo& type)
{
    if (instanceID == 0)
        return nullptr;
    // Objects already in memory are found first; only a miss costs a load. A failed load ends in
    // null, like id 0.
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        object = Object::LoadByInstanceID(instanceID);
    // Stored ids come from files as well: another class's object would be used as this one.
    return object != nullptr && IsDerivedFromIndex(object->GetRuntimeTypeIndex(), type) ? GetOrCreateScriptingWrapper(object) : nullptr;
}

namespace
{
// Accepts 0 to last inclusive. The test is made on the full integer because narrowing first would
// turn 256 into a valid-looking 0. On refusal, out is left untouched.
bool NarrowAction(int32_t value, int32_t last, const char* enumeration, uint8_t& out, ScriptingExceptionPtr& exception)
{
    if (value < 0 || value > last)
    {
        exception = ScriptingCreateArgumentException("Invalid %s value %d.", enumeration, value);
        return false;
    }
    out = uint8_t(value);
    return true;
}
}

bool NarrowLoadAction(int32_t value, uint8_t& out, ScriptingExceptionPtr& exception)
{
    // DontCare serves as the highest accepted value, so an action numbered above it would be
    // refused.
    return NarrowAction(value, kRenderLoadDontCare, "RenderBufferLoadAction", out, exception);
}

bool NarrowStoreAction(int32_t value, uint8_t& out, ScriptingExceptionPtr& exception)
{
    return NarrowAction(value, kRenderStoreDontCare, "RenderBufferStoreAction", out, exception);
}
