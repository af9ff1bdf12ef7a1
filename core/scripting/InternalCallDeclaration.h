#pragma once

// The engine's internal calls, declared where they are defined by a static
// record and handed to the runtime together before it starts:
//     static ScriptingInternalCall s_GetName("ZerozaEngine.Object::GetName", &Object_GetName);
// The records live this low so that every layer, core included, can declare
// its calls; the scripting runtime hands them over.

class ScriptingInternalCall
{
public:
    ScriptingInternalCall(const char* name, const void* function);
    ScriptingInternalCall(const ScriptingInternalCall&) = delete;
    ScriptingInternalCall& operator=(const ScriptingInternalCall&) = delete;

    const char* GetName() const { return m_Name; }
    const void* GetFunction() const { return m_Function; }
    // The next record in declaration order, null after the last.
    const ScriptingInternalCall* GetNext() const { return m_Next; }

private:
    const char* m_Name;
    const void* m_Function;
    ScriptingInternalCall* m_Next = nullptr;
};

// The first declared record, null when none is.
const ScriptingInternalCall* GetFirstDeclaredInternalCall();
