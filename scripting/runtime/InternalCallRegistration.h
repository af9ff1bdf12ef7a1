#pragma once

// The engine's internal calls, declared where they are defined by a static
// registration and handed to the runtime together before it starts:
//     static ScriptingInternalCall s_GetName("ZerozaEngine.Object::GetName", &Object_GetName);

class ScriptingInternalCall
{
public:
    ScriptingInternalCall(const char* name, const void* function);
    ScriptingInternalCall(const ScriptingInternalCall&) = delete;
    ScriptingInternalCall& operator=(const ScriptingInternalCall&) = delete;

private:
    friend void RegisterAllInternalCalls();

    const char* m_Name;
    const void* m_Function;
    ScriptingInternalCall* m_Next = nullptr;
};

// Adds every declared internal call, in declaration order, through the listeners to the runtime.
void RegisterAllInternalCalls();
