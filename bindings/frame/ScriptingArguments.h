#pragma once

// Holders of one wrapper's managed arguments. They live in the wrapper's frame,
// store every managed reference through the write barrier and are destroyed
// before a pending exception is raised.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/scripting/ScriptingTypes.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "core/strings/String.h"

class Object;

// An engine-object argument or receiver: its native pointer is read once.
class ScriptingObjectArgument
{
public:
    // Inline: every object argument of every wrapper passes here.
    explicit ScriptingObjectArgument(ScriptingObjectPtr object) { ScriptingWriteBarrier(&m_Object, object); }
    ScriptingObjectArgument(const ScriptingObjectArgument&) = delete;
    ScriptingObjectArgument& operator=(const ScriptingObjectArgument&) = delete;

    ScriptingObjectPtr GetManaged() const { return m_Object; }
    // Null for a null object and for one whose native object is gone.
    void* Resolve()
    {
        if (!m_Resolved)
        {
            m_Native = GetCachedPtrFromScriptingWrapper(m_Object);
            m_Resolved = true;
        }
        return m_Native;
    }
    template<typename T>
    T* Resolve()
    {
        return static_cast<T*>(static_cast<Object*>(Resolve()));
    }

private:
    ScriptingObjectPtr m_Object = nullptr;
    void* m_Native = nullptr;
    bool m_Resolved = false;
};

// A string argument, converted to UTF-8 at most once and only when asked.
class ScriptingStringArgument
{
public:
    explicit ScriptingStringArgument(ScriptingStringPtr string);
    ScriptingStringArgument(const ScriptingStringArgument&) = delete;
    ScriptingStringArgument& operator=(const ScriptingStringArgument&) = delete;

    // Empties the engine string (keeping a heap block) and takes a new managed string.
    void Assign(ScriptingStringPtr string);
    // A null string gives the empty string.
    const core::string& EnsureConverted();
    // For the engine's lookups by C string: null when the text holds a NUL,
    // where it would be cut into another name; a null string gives "".
    const char* EnsureConvertedName();
    bool IsNull() const { return m_Managed == nullptr; }
    bool IsConverted() const { return m_Converted; }

private:
    bool m_Converted = false;
    core::string m_String{MemLabelId::TempAlloc};
    ScriptingStringPtr m_Managed = nullptr;
};

// A script's name as a message shows it: a NUL inside reads as a backslash and
// a zero, so the message names what was asked for, not the name cut there.
std::string ScriptingNameForMessage(std::string_view name);

// A string `out` parameter: the native side fills the engine string, and the
// holder's destruction writes it into the managed slot, also while an
// exception is pending (an empty text then gives an empty string, never null).
class ScriptingStringOutArgument
{
public:
    explicit ScriptingStringOutArgument(ScriptingStringPtr* slot);
    ~ScriptingStringOutArgument() { Commit(); }
    ScriptingStringOutArgument(const ScriptingStringOutArgument&) = delete;
    ScriptingStringOutArgument& operator=(const ScriptingStringOutArgument&) = delete;

    core::string& GetString() { return m_String; }

private:
    void Commit() noexcept;

    core::string m_String{MemLabelId::TempAlloc};
    ScriptingStringPtr* m_Slot;
    bool m_NoSlot;
};

// Copies a managed reference from one holder into another through a temporary
// holder, each step a barrier store; returns the stored reference.
ScriptingObjectPtr CopyScriptingObjectReference(ScriptingObjectPtr& destination, const ScriptingObjectPtr& source);

