/*
 * Binds the declared internal calls to the scripting runtime. RegisterAllInternalCalls collects
 * the linked list of declarations, sorts it by class, drops repeated names and hands each
 * remaining call to ScriptingAddInternalCall, which informs the listeners before binding it. A
 * listener hears just the calls added after it was registered.
 */
#include "scripting/runtime/InternalCallRegistration.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "core/log/Log.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
dynamic_array<InternalCallListener> gInternalCallListeners(MemLabelId::DynamicArray);

void FreeInternalCallListeners(void*)
{
    gInternalCallListeners.clear_dealloc();
}

AutoInitializeAndCleanup gInternalCallListenersRecord(nullptr, FreeInternalCallListeners, 1);

// "A.B::C" gives "A.B", and a name without "::" is returned whole. The view points into `name`,
// which must outlive it.
std::string_view ClassPart(const char* name)
{
    const char* separator = std::strstr(name, "::");
    return separator != nullptr ? std::string_view(name, separator - name) : std::string_view(name);
}
}

bool InternalCallClassLess(const char* a, const char* b)
{
    std::string_view left = ClassPart(a);
    std::string_view right = ClassPart(b);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char x, char y) {
        // tolower is undefined for negative values other than EOF, hence the casts to unsigned
        // char.
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

void RegisterAllInternalCalls()
{
    std::vector<const ScriptingInternalCall*> calls;
    for (const ScriptingInternalCall* call = GetFirstDeclaredInternalCall(); call != nullptr; call = call->GetNext())
        calls.push_back(call);
    // Stability keeps declaration order within a class, and so lets the first of two equal names
    // reach the set below first.
    std::stable_sort(calls.begin(), calls.end(), [](const ScriptingInternalCall* a, const ScriptingInternalCall* b) {
        return InternalCallClassLess(a->GetName(), b->GetName());
    });
    std::unordered_set<std::string_view> seen;
    for (const ScriptingInternalCall* call : calls)
    {
        // Names are compared by content and with case, unlike the sort.
        if (!seen.insert(call->GetName()).second)
        {
            LogFormat(kLogError, "Internal call %s is declared twice; the first declaration is kept", call->GetName());
            continue;
        }
        ScriptingAddInternalCall(call->GetName(), call->GetFunction());
    }
}

void RegisterScriptingInternalCalls()
{
    RegisterAllInternalCalls();
}

void AddInternalCallListener(InternalCallListener listener)
{
    gInternalCallListeners.push_back(listener);
}

void ScriptingAddInternalCall(const char* name, const void* function)
{
    for (InternalCallListener listener : gInternalCallListeners)
        listener(name, function);
    brelt_add_internal_call(name, function);
}
