#include "bindings/frame/ScriptingArguments.h"

#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "scripting/runtime/ScriptingStrings.h"

ScriptingStringArgument::ScriptingStringArgument(ScriptingStringPtr string)
{
    ScriptingWriteBarrier(&m_Managed, reinterpret_cast<ScriptingObjectPtr>(string));
}

void ScriptingStringArgument::Assign(ScriptingStringPtr string)
{
    m_String.ResizeUninitialized(0);
    m_Converted = false;
    ScriptingWriteBarrier(&m_Managed, reinterpret_cast<ScriptingObjectPtr>(string));
}

const core::string& ScriptingStringArgument::EnsureConverted()
{
    if (m_Managed != nullptr && !m_Converted)
    {
        m_Converted = true;
        core::string converted = ScriptingStringPtrToCoreString(&m_Managed);
        m_String.MoveAssign(converted);
    }
    return m_String;
}

const char* ScriptingStringArgument::EnsureConvertedName()
{
    const core::string& text = EnsureConverted();
    return text.view().find('\0') == std::string_view::npos ? text.c_str() : nullptr;
}

std::string ScriptingNameForMessage(std::string_view name)
{
    std::string shown;
    for (char c : name)
        shown.append(c != '\0' ? std::string_view(&c, 1) : std::string_view("\\0"));
    return shown;
}

ScriptingStringOutArgument::ScriptingStringOutArgument(ScriptingStringPtr* slot) : m_Slot(slot), m_NoSlot(slot == nullptr)
{
}

void ScriptingStringOutArgument::Commit() noexcept
{
    if (m_NoSlot)
        return;
    // Runs before a pending exception is raised; noexcept ends the process on a failure here.
    ScriptingStringPtr text = ScriptingStringNewLength(m_String.c_str(), static_cast<int32_t>(m_String.size()));
    ScriptingWriteBarrier(m_Slot, reinterpret_cast<ScriptingObjectPtr>(text));
}

ScriptingObjectPtr CopyScriptingObjectReference(ScriptingObjectPtr& destination, const ScriptingObjectPtr& source)
{
    ScriptingObjectPtr temporary = nullptr;
    ScriptingWriteBarrier(&temporary, source);
    ScriptingWriteBarrier(&destination, temporary);
    return destination;
}
