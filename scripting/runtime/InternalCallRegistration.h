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

    const char* GetName() const { return m_Name; }
    const void* GetFunction() const { return m_Function; }

private:
    friend void RegisterAllInternalCalls();

    const char* m_Name;
    const void* m_Function;
    ScriptingInternalCall* m_Next = nullptr;
};

// Adds every declared internal call through the listeners to the runtime: the
// classes in ascending order of their full name, ignoring case, the calls of one
// class together in declaration order. A name declared twice is bound once (the
// first declaration) and logged as an error.
void RegisterAllInternalCalls();
// The scripting runtime's first start-up step.
void RegisterScriptingInternalCalls();

// Orders two full internal-call names ("Namespace.Class::Member") by class name,
// ignoring case; true when `a`'s class comes first.
bool InternalCallClassLess(const char* a, const char* b);
