#pragma once

#include "core/strings/InternedString.h"
#include "objects/types/Object.h"

// The common base of game objects, components and named assets.
class EditorExtension : public Object
{
    VISTREL_CLASS(EditorExtension, Object)
public:
    explicit EditorExtension(MemLabelId label) : Object(label) {}
};

// An asset with a serialized name.
class NamedObject : public EditorExtension
{
    VISTREL_CLASS(NamedObject, EditorExtension)
    VISTREL_DECLARE_TRANSFER
public:
    explicit NamedObject(MemLabelId label) : EditorExtension(label) {}

    const char* GetName() const override;
    void SetName(const char* name) override;
    const InternedString& GetNameHandle() const { return m_Name; }

private:
    InternedString m_Name;
};
