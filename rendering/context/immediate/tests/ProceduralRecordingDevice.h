#pragma once
// A stub device noting each procedural draw as text (and the start index of
// each indexed one), the command id each
// indirect draw saw, and the per-draw sheets it was given.

#include <cstring>
#include <string>
#include <vector>

#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"

class ProceduralRecordingDevice : public StubGfxDevice
{
public:
    void DrawNullGeometry(int32_t topology, int32_t count, int32_t instances) override
    {
        draws.push_back("draw t" + std::to_string(topology) + " n" + std::to_string(count) + " x" + std::to_string(instances));
    }
    void DrawIndexedNullGeometry(int32_t topology, GfxBufferID, int32_t count, int32_t instances, int32_t start) override
    {
        startIndices.push_back(start);
        draws.push_back("indexed t" + std::to_string(topology) + " n" + std::to_string(count) + " x" + std::to_string(instances));
    }
    void DrawNullGeometryIndirect(int32_t topology, GfxBufferID, uint32_t offset) override
    {
        draws.push_back("indirect t" + std::to_string(topology) + " @" + std::to_string(offset) + " id" + std::to_string(baseCommand));
    }
    void DrawIndexedNullGeometryIndirect(int32_t topology, GfxBufferID, GfxBufferID, uint32_t offset) override
    {
        draws.push_back("indexed indirect t" + std::to_string(topology) + " @" + std::to_string(offset) + " id" + std::to_string(baseCommand));
    }
    void SetShaderProperties(const ShaderPropertySheet& sheet) override
    {
        lastSheet = &sheet;
        const int32_t offset = sheet.GetPropertyOffset(FastPropertyName("zeroza_BaseCommandID"), kShaderPropertyInt);
        if (offset >= 0)
            std::memcpy(&baseCommand, sheet.GetValueData() + offset, sizeof(baseCommand));
        const int32_t tint = sheet.FindPropertyIndex(FastPropertyName("_Tint"), kShaderPropertyFloat);
        if (tint >= 0)
            tints.push_back(sheet.GetFloatAt(tint));
    }

    std::vector<std::string> draws;
    // The start index of each indexed draw.
    std::vector<int32_t> startIndices;
    int32_t baseCommand = -1;
    const ShaderPropertySheet* lastSheet = nullptr;
    // The "_Tint" of each sheet that had one.
    std::vector<float> tints;
};
