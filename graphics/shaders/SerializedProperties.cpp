/*
 * Defines the stored layout of a shader's property list, from the list down to each property and
 * its default texture; the order of the fields is part of the format.
 */
#include "graphics/shaders/SerializedProperties.h"

#include "files/serialization/Transfer.h"

template<class TransferFunction>
void SerializedTextureProperty::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_DefaultName);
    TRANSFER(m_TexDim);
}

template<class TransferFunction>
void SerializedProperty::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_Name);
    TRANSFER(m_Description);
    TRANSFER(m_Attributes);
    TRANSFER(m_Type);
    TRANSFER(m_Flags);
    // Four scalar fields whose names carry the brackets, not an array.
    transfer.Transfer(m_DefValue[0], "m_DefValue[0]");
    transfer.Transfer(m_DefValue[1], "m_DefValue[1]");
    transfer.Transfer(m_DefValue[2], "m_DefValue[2]");
    transfer.Transfer(m_DefValue[3], "m_DefValue[3]");
    // Transferred whatever m_Type is, so a property that is not a texture still stores this
    // record.
    TRANSFER(m_DefTexture);
}

template<class TransferFunction>
void SerializedProperties::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_Props);
}

INSTANTIATE_TEMPLATE_TRANSFER(SerializedTextureProperty)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedProperty)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedProperties)
