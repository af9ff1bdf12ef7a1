#include "objects/types/EditorExtension.h"

#include <cstring>

VISTREL_IMPLEMENT_CLASS(EditorExtension, 18, { .isAbstract = true });
VISTREL_IMPLEMENT_CLASS(NamedObject, 130, { .isAbstract = true });

const char* NamedObject::GetName() const
{
    return m_Name.c_str() != nullptr ? m_Name.c_str() : "";
}

void NamedObject::SetName(const char* name)
{
    if (std::strcmp(GetName(), name) != 0)
        m_Name.AssignCString(name, GetMemoryLabel());
}
