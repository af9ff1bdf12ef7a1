/*
 * Moves an asset's name between its interned field and the serialized data. One Transfer serves
 * reading and writing, and a loaded name goes through the virtual SetName, so an override sees it
 * too.
 */
#include "objects/types/EditorExtension.h"

#include "objects/types/ObjectTransfer.h"

#include <cstring>

VISTREL_IMPLEMENT_CLASS(EditorExtension, 18, { .isAbstract = true });
VISTREL_IMPLEMENT_CLASS(NamedObject, 130, { .isAbstract = true });

template<class TransferFunction>
void NamedObject::Transfer(TransferFunction& transfer)
{
    // Read into a copy of the current name: data without "m_Name" keeps it.
    core::string name(GetName(), MemLabelId::TempAlloc);
    transfer.Transfer(name, "m_Name", kHideInEditorMask);
    if (transfer.IsReading())
        SetName(name.c_str());
}

VISTREL_IMPLEMENT_TRANSFER(NamedObject)

const char* NamedObject::GetName() const
{
    // An unset name reads as "", so the strcmp in SetName gets no null from here.
    return m_Name.c_str() != nullptr ? m_Name.c_str() : "";
}

void NamedObject::SetName(const char* name)
{
    // Rewriting an equal name is skipped; `name` itself must not be null.
    if (std::strcmp(GetName(), name) != 0)
        m_Name.AssignCString(name, GetMemoryLabel());
}
