/*
 * Lets the lightmap merging code run on a light test object that holds just an index word, by
 * replacing two scene hooks. Nothing here restores them, so the caller must.
 */
#include "lighting/gi/tests/TestLightmapRenderer.h"

#include "lighting/gi/LightmapSceneHooks.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(TestLightmapRenderer, 906700, {});

template<class TransferFunction>
void TestLightmapRenderer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(lightmapIndexWord, "m_LightmapIndexWord");
}

VISTREL_IMPLEMENT_TRANSFER(TestLightmapRenderer)

namespace
{
void ShiftIndices(Object* const* renderers, size_t count, LightmapIndexShift baked, LightmapIndexShift realtime)
{
    for (size_t i = 0; i < count; ++i)
    {
        // The cast is unchecked: each entry must be a TestLightmapRenderer, the type set in the
        // rendererType slot.
        uint32_t& word = static_cast<TestLightmapRenderer*>(renderers[i])->lightmapIndexWord;
        word = ShiftLightmapIndexWord(word, baked, realtime);
    }
}
}

void UseTestLightmapRenderers()
{
    LightmapSceneHooks& hooks = GetLightmapSceneHooks();
    hooks.rendererType = &TestLightmapRenderer::GetTypeInfo();
    hooks.shiftLightmapIndices = &ShiftIndices;
}
