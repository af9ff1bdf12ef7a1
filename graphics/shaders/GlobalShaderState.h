#pragma once

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderPropertySheet.h"

// The global shader properties together with the global keyword set. One
// instance lives from graphics start-up to shutdown; work that runs later or on
// another thread takes a scratch copy (CopyFrom).
class GlobalShaderState : public ShaderPropertySheet
{
public:
    // An empty sheet and a keyword set sized to the global keyword space.
    explicit GlobalShaderState(MemLabelId label);
    ~GlobalShaderState() override;

    void CopyFrom(const GlobalShaderState& source);

    ShaderKeywordSet& GetKeywords() { return m_Keywords; }
    const ShaderKeywordSet& GetKeywords() const { return m_Keywords; }
    // Two state bytes kept for their readers; initially 1 and 0.
    uint8_t GetStateFlag(int32_t which) const { return m_StateFlags[which]; }
    void SetStateFlag(int32_t which, uint8_t value) { m_StateFlags[which] = value; }

private:
    ShaderKeywordSet m_Keywords;
    uint8_t m_StateFlags[2];
};

// Creates the global instance under the "Shader" label (a second call returns the existing one).
GlobalShaderState* CreateGlobalShaderState();
void DestroyGlobalShaderState();
// Null outside the lifetime above.
GlobalShaderState* GetGlobalShaderState();
// The global shader state, or an empty sheet outside its lifetime, so that
// global values then read as missing.
const ShaderPropertySheet& GlobalStateSheet();
