#pragma once

#include "graphics/shaders/ShaderPropertySheet.h"

// A property queued by a render loop: its value is already in the value buffer.
struct PendingShaderProperty
{
    int32_t type;
    FastPropertyName name;
    uint32_t descriptor;
};

// The sheet of the render loops: numeric properties added in bulk are queued
// and placed into their type ranges by one flush.
class DynamicPropertySheet : public ShaderPropertySheet
{
public:
    explicit DynamicPropertySheet(MemLabelId label);

    bool HasDynamicEntries() const override { return !m_PendingProperties.empty(); }

    // Appends the value bytes of a float, int, vector or matrix property (array
    // size elements from `value`) and queues the property. The caller guarantees
    // that the name is neither in the sheet nor queued under that type. Returns
    // the value offset, -1 when the property cannot be added.
    int32_t AddPendingProperty(FastPropertyName name, int32_t type, int32_t arraySize, const void* value);
    void FlushPendingProperties();
    // Position in the pending list of the first entry of that name and type, or -1.
    int32_t FindPendingProperty(FastPropertyName name, int32_t type) const;
    // Queued entries point into the values these replace, so both drop them.
    void Clear(bool keepMemory);
    void CopyProperties(const ShaderPropertySheet& source);

private:
    dynamic_array<PendingShaderProperty> m_PendingProperties;
};
