#include "bindings/tests/BindingTestSupport.h"

#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"

RaisedException DescribeException(System::Exception* exception)
{
    RaisedException raised;
    raised.className = ScriptingClassGetName(ScriptingObjectGetClass(exception));
    raised.message = ScriptingStringToCoreString(exception->_message).c_str();
    if (auto* argument = dynamic_cast<System::ArgumentException*>(exception))
        raised.paramName = ScriptingStringToCoreString(argument->_paramName).c_str();
    return raised;
}
