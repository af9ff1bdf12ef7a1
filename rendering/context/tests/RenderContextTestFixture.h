#pragma once
// A render context whose later-landing steps are fakes that write one line per
// call into the fixture's event list, on a device that keeps its viewport, so a
// test records what a pipeline records and reads back the order things ran in.

#include <string>
#include <vector>

#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/context/ScriptableRenderContextHooks.h"

class RenderingCommandBuffer;

// What the fake command-buffer slots copy, execute and release.
struct FakeCommandBuffer
{
    std::string name;
    int32_t queueType = 0;
    bool restrictedInRenderPass = false;
};
const RenderingCommandBuffer& AsCommandBuffer(const FakeCommandBuffer& buffer);

// Shadow splits built by tests: the light, the objects filter, and whether the
// fake preparation asks for its jobs to run before the next group.
struct ShadowDrawingSettings;
ShadowDrawingSettings ShadowSplit(int32_t light, int32_t filter = 0, bool runJobsFirst = false);

class RenderContextTest : public RenderTextureTest
{
protected:
    RenderContextTest();
    ~RenderContextTest() override;

    // Events since the last call, and emptied.
    std::vector<std::string> TakeEvents();
    int32_t CountMessages(const std::string& text) const;

    std::vector<std::string> m_Events;

private:
    ScriptableRenderContextHooks m_SavedHooks;
    bool m_OwnsGlobalShaderState = false;
};
