#include "scripting/runtime/RuntimeInitializeOnLoad.h"

#include <cstddef>
#include <cstdint>

// Input: the text of "RuntimeInitializeOnLoads.json" or "ScriptingAssemblies.json";
// both parsers read every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    dynamic_array<RuntimeInitializeOnLoadCall> calls(MemLabelId::TempAlloc);
    ParseRuntimeInitializeOnLoads(text, size, calls);
    dynamic_array<core::string> names(MemLabelId::TempAlloc);
    dynamic_array<int32_t> types(MemLabelId::TempAlloc);
    ParseScriptingAssemblies(text, size, names, types);
    return 0;
}
