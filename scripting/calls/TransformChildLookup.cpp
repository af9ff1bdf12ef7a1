#include "objects/transforms/Transform.h"
#include "scripting/calls/ScriptingExceptions.h"

// A member of Transform, defined beside the managed exceptions it raises, which
// sit above the object model.
Transform* Transform::GetChildChecked(int32_t index, ScriptingExceptionPtr& exception) const
{
    if (index < 0 || index >= GetChildCount())
    {
        exception = ScriptingCreateZerozaException("Transform child out of bounds");
        return nullptr;
    }
    return m_Children[index];
}
