#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "lighting/gi/LightmapSettings.h"

class Renderer;

// A renderer's two lightmap indices as one word: baked low, realtime high.
inline uint32_t LightmapIndexWord(uint32_t baked, uint32_t realtime) { return baked | (realtime << 16); }
uint32_t GetLightmapIndexWord(const Renderer& renderer);
void SetLightmapIndexWord(Renderer& renderer, uint32_t word);

// What the light-probe store was asked to do, in order ("clear", "add <id>",
// "remove <id>"), once UseRecordingProbeStore filled its slots.
std::vector<std::string>& ProbeStoreCalls();
void UseRecordingProbeStore();

// Creates engine objects and destroys what it made.
class LightmapObjectsTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    template<class T>
    T& New()
    {
        Object* object = Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault);
        m_Objects.push_back(object->GetInstanceID());
        return *static_cast<T*>(object);
    }
    // A lightmap settings object with `count` lightmaps whose references are 1000 + i.
    LightmapSettings& NewLightmapSettings(int32_t count, int32_t mode = 1);
    static dynamic_array<LightmapData> Lightmaps(int32_t count, int32_t firstID = 1000);
    // A mesh renderer (without game object) carrying this lightmap index word.
    Renderer& NewRenderer(uint32_t word);
    // Makes `settings` the current one (context slot 22); restored at tear-down.
    void MakeCurrent(LightmapSettings* settings);

    std::vector<int32_t> m_Objects;
    Object* m_SavedCurrent = nullptr;
    // The slots as the engine filled them, back at tear-down.
    LightmapSceneHooks m_SavedHooks;
    LogCapture m_Log;
};
