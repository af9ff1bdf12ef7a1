/*
 * Stands in for the graphics device: create calls store the description in an object, hand out its
 * address and log the creation, and set calls look that address up again to log it by name. The
 * log keeps call order, so a test can tell when an object was made and when it was used. The
 * objects live as long as the device, so their addresses must not be used after it is gone.
 */
#pragma once
// A Metal-typed device that keeps every state object it makes and writes one
// line per pass-application call, naming state objects by creation order
// ("blend#0") so a test reads which cached object a draw used.

#include <deque>
#include <string>
#include <vector>

#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/tests/StubGfxDevice.h"

class PassRecordingDevice : public StubGfxDevice
{
public:
    PassRecordingDevice() { m_Renderer = kGfxRendererMetal; }

    std::vector<std::string> calls;
    // Deques, because adding at the end leaves the earlier objects where they are. In a vector,
    // growth would move them and break the pointers already handed out.
    std::deque<DeviceBlendState> blends;
    std::deque<DeviceDepthState> depths;
    std::deque<DeviceRasterState> rasters;
    std::deque<DeviceStencilState> stencils;
    GfxProgramStages lastStages;

    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override { return &Make(blends, state, "blend"); }
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override { return &Make(depths, state, "depth"); }
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override { return &Make(rasters, state, "raster"); }
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override { return &Make(stencils, state, "stencil"); }
    void SetBlendState(const DeviceBlendState* state) override { calls.push_back("SetBlend " + Name(blends, state, "blend")); }
    void SetDepthState(const DeviceDepthState* state) override { calls.push_back("SetDepth " + Name(depths, state, "depth")); }
    void SetRasterState(const DeviceRasterState* state) override { calls.push_back("SetRaster " + Name(rasters, state, "raster")); }
    void SetStencilState(const DeviceStencilState* state, int32_t ref) override
    {
        calls.push_back("SetStencil " + Name(stencils, state, "stencil") + " ref " + std::to_string(ref));
    }
    void SetStencilReference(int32_t ref) override { calls.push_back("SetStencilRef " + std::to_string(ref)); }
    void SetShadersMainThread(const GfxProgramStages& stages) override
    {
        lastStages = stages;
        std::string line = "SetShaders";
        // Writes just the indices of the stages that have a program, so programs at 1 and 2 give
        // "SetShaders 1 2".
        for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
            if (stages.programs[stage] != nullptr)
                line += " " + std::to_string(stage);
        calls.push_back(line);
    }
    void IncrementSetPassCalls() override { calls.push_back("SetPass"); }

    // The calls that made state objects, e.g. "Create blend#0".
    std::vector<std::string> Creations() const
    {
        std::vector<std::string> made;
        for (const std::string& call : calls)
            if (call.rfind("Create ", 0) == 0)
                made.push_back(call);
        return made;
    }

private:
    template <typename Object, typename Description>
    Object& Make(std::deque<Object>& made, const Description& state, const char* kind)
    {
        // The name is logged before the object is added, so the size is the index it is about to
        // get: the first one is #0. Equal descriptions get separate objects, which makes a missed
        // cache visible.
        calls.push_back("Create " + std::string(kind) + "#" + std::to_string(made.size()));
        return made.emplace_back(Object{state});
    }
    template <typename Object>
    static std::string Name(const std::deque<Object>& made, const Object* state, const char* kind)
    {
        // Looks for the same address, not an equal description. A pointer this device did not make
        // gives "foreign", and null gives "null".
        for (size_t i = 0; i < made.size(); ++i)
            if (&made[i] == state)
                return std::string(kind) + "#" + std::to_string(i);
        return state == nullptr ? "null" : "foreign";
    }
};
