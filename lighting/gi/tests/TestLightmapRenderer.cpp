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
uint32_t GetWord(const Object& renderer)
{
    return static_cast<const TestLightmapRenderer&>(renderer).lightmapIndexWord;
}

void SetWord(Object& renderer, uint32_t word)
{
    static_cast<TestLightmapRenderer&>(renderer).lightmapIndexWord = word;
}
}

void UseTestLightmapRenderers()
{
    LightmapSceneHooks& hooks = GetLightmapSceneHooks();
    hooks.rendererType = &TestLightmapRenderer::GetTypeInfo();
    hooks.getLightmapIndexWord = &GetWord;
    hooks.setLightmapIndexWord = &SetWord;
}
