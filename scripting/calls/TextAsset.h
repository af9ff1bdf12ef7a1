#pragma once

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"
#include "objects/types/EditorExtension.h"

// An asset holding a block of text or raw bytes (zero bytes included); the base
// of script references.
class TextAsset : public NamedObject
{
    VISTREL_CLASS(TextAsset, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit TextAsset(MemLabelId label);

    void SetScript(const core::string& script) { m_Script.AssignChars(script.data(), script.size()); }
    const core::string& GetScript() const { return m_Script; }
    // A new managed byte array of every byte; empty, not null, for an empty asset;
    // null when the runtime cannot make the array.
    ScriptingArrayPtr GetBytesAsManagedArray() const;

private:
    core::string m_Script;
};
