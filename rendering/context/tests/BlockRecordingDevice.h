#pragma once
// A device that keeps the property blocks set on it until the next pass
// application, as constant buffers keep the values written into them, and
// notes the calls a draw sees: "SetPass", then per draw the names of the
// blocks it holds ("X", "X+Y" for Y set over X, "-" for none). Sheets
// without a name (the batcher's per-draw sheet) are not noted.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "rendering/context/tests/DrawRecordingDevice.h"

class BlockRecordingDevice : public DrawRecordingDevice
{
public:
    void IncrementSetPassCalls() override
    {
        noted.push_back("SetPass");
        m_Held.clear();
    }
    void SetShaderProperties(const ShaderPropertySheet& sheet) override
    {
        const auto name = names.find(&sheet);
        if (name != names.end() && std::find(m_Held.begin(), m_Held.end(), name->second) == m_Held.end())
            m_Held.push_back(name->second);
    }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        std::string held;
        for (const std::string& name : m_Held)
            held += (held.empty() ? "" : "+") + name;
        noted.push_back(held.empty() ? "-" : held);
    }

    // Blocks of equal contents may share a name.
    std::map<const ShaderPropertySheet*, std::string> names;
    std::vector<std::string> noted;

private:
    std::vector<std::string> m_Held;
};
