#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class IntermediateRenderers;

// The list of a camera is built and emptied by the renderer code, which fills
// these slots when it lands. Empty, no list can be made (GetOrCreate logs that
// once and returns null) and so none is ever cleared.
struct IntermediateRendererListHooks
{
    IntermediateRenderers* (*create)() = nullptr;
    // Releases the renderers from `first` on and shrinks the list to that length.
    void (*clearFrom)(IntermediateRenderers& list, int32_t first) = nullptr;
    void (*destroy)(IntermediateRenderers* list) = nullptr;
};
IntermediateRendererListHooks& GetIntermediateRendererListHooks();

// Script draw calls that name a camera queue intermediate renderers in that
// camera's list; rendering the camera empties it, destroying the camera removes it.
class InstanceRenderDataCache
{
public:
    InstanceRenderDataCache() = default;
    ~InstanceRenderDataCache();
    InstanceRenderDataCache(const InstanceRenderDataCache&) = delete;
    InstanceRenderDataCache& operator=(const InstanceRenderDataCache&) = delete;

    // The camera's list, made empty when missing; null while lists cannot be made.
    IntermediateRenderers* GetOrCreate(int32_t instanceID);
    void ClearFrom(int32_t instanceID, int32_t first);
    // Empties every list, keeping lists and keys.
    void ClearAll();
    void Remove(int32_t instanceID);
    size_t GetListCount() const { return m_Lists.size(); }

private:
    std::unordered_map<int32_t, IntermediateRenderers*> m_Lists;
};

// Made at engine start-up and destroyed at shutdown; null outside.
InstanceRenderDataCache* GetInstanceRenderDataCache();
