/*
 * Serializes the asset's content as one string field after the fields of its base, and copies it
 * out to managed code as bytes.
 */
#include "scripting/calls/TextAsset.h"

#include <cstring>

#include "objects/types/ObjectTransfer.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

VISTREL_IMPLEMENT_CLASS(TextAsset, 49, {});

namespace
{
constexpr TransferMetaFlags kScriptMetaFlags = 0x04000001;
}

TextAsset::TextAsset(MemLabelId label) : NamedObject(label), m_Script(MemLabelId::String) {}

template<class TransferFunction>
void TextAsset::Transfer(TransferFunction& transfer)
{
    // The base's fields come first; this order is the layout of the stored data.
    Super::Transfer(transfer);
    transfer.Transfer(m_Script, "m_Script", kScriptMetaFlags);
}

VISTREL_IMPLEMENT_TRANSFER(TextAsset)

ScriptingArrayPtr TextAsset::GetBytesAsManagedArray() const
{
    // The length comes from the string's size, not from a terminator, so the content "a\0b" gives
    // an array of 3 bytes.
    ScriptingArrayPtr array = ScriptingArrayNew(GetMonoManagerCommonClasses().byte, 1, m_Script.size());
    // No array (no byte class, or more bytes than a managed array holds): nothing to copy into.
    if (array != nullptr && !m_Script.empty())
        std::memcpy(ScriptingArrayElementPtr(array, 1, 0), m_Script.data(), m_Script.size());
    return array;
}
