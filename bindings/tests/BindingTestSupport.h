#pragma once
// Calling internal calls the way managed code does (resolved by name) and
// reading the managed exception they raise.

#include <string>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/InternalCalls.h"

template<typename Function>
Function InternalCall(const char* name)
{
    return reinterpret_cast<Function>(const_cast<void*>(rt::ResolveInternalCall(name)));
}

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
