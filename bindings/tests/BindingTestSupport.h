#pragma once
// Calling internal calls the way managed code does (resolved by name) and
// reading the managed exception they raise.

#include <string>
#include <vector>

#include "core/scripting/ScriptingTypes.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/InternalCalls.h"

template<typename Function>
Function InternalCall(const char* name)
{
    return reinterpret_cast<Function>(const_cast<void*>(rt::ResolveInternalCall(name)));
}

// The managed argument kinds as the wrappers take them.
namespace BindingTestTypes
{
using Self = ScriptingObjectPtr;
using Str = ScriptingStringPtr;
using Arr = ScriptingArrayPtr;
}

// "<owner>::<member>" resolved as managed code resolves it.
template<typename Function>
Function MemberCall(const std::string& owner, const char* member)
{
    return InternalCall<Function>((owner + "::" + member).c_str());
}

// A managed engine object whose native object is gone (or never was).
ScriptingObjectPtr DetachedManagedObject();

// While it lives, lookups of managed classes by name find nothing, as with
// assemblies that lack the classes a binding asks for.
class ManagedClassesMissingScope
{
public:
    ManagedClassesMissingScope();
    ~ManagedClassesMissingScope();
    ManagedClassesMissingScope(const ManagedClassesMissingScope&) = delete;
    ManagedClassesMissingScope& operator=(const ManagedClassesMissingScope&) = delete;

private:
    class ScriptingAssemblies* m_Kept;
};
// A new managed System.Single[] holding these values.
ScriptingArrayPtr ManagedFloats(const std::vector<float>& values);

struct RaisedException
{
    std::string className;
    std::string message;
    std::string paramName;
};

RaisedException DescribeException(System::Exception* exception);

// Runs `call`; the managed exception it raised, or an empty class name.
template<typename Call>
RaisedException CatchManaged(Call call)
{
    try
    {
        call();
    }
    catch (const rt::ManagedThrow& thrown)
    {
        return DescribeException(thrown.Get());
    }
    return {};
}
