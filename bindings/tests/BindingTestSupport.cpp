/*
 * Implements the helpers that binding tests use to build managed arguments and to turn a raised
 * managed exception into plain strings that can be compared.
 */
#include "bindings/tests/BindingTestSupport.h"

#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/fixture/CoreModule.h"

RaisedException DescribeException(System::Exception* exception)
{
    RaisedException raised;
    raised.className = ScriptingClassGetName(ScriptingObjectGetClass(exception));
    raised.message = ScriptingStringToCoreString(exception->_message).c_str();
    // Only argument exceptions carry a parameter name; for other classes paramName stays empty.
    if (auto* argument = dynamic_cast<System::ArgumentException*>(exception))
        raised.paramName = ScriptingStringToCoreString(argument->_paramName).c_str();
    return raised;
}

ScriptingObjectPtr DetachedManagedObject() { return ScriptingObjectNew(ZerozaEngine::Object::StaticClass()); }

// Keeps the current assemblies before clearing them, since the destructor has to put the same ones
// back.
ManagedClassesMissingScope::ManagedClassesMissingScope() : m_Kept(GetScriptingAssemblies()) { SetScriptingAssemblies(nullptr); }
ManagedClassesMissingScope::~ManagedClassesMissingScope() { SetScriptingAssemblies(m_Kept); }

ScriptingArrayPtr ManagedFloats(const std::vector<float>& values)
{
    auto array = rt::Array<float>::New(int64_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        array[int64_t(i)] = values[i];
    return array.get();
}
