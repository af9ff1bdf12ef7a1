#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "objects/managers/GameManager.h"

struct SortingLayerEntry
{
    std::string name;
    uint32_t uniqueID = 1;
    uint8_t unused = 0;
};

// The project's tags, layer names and sorting layers.
class TagManager : public GlobalGameManager
{
    VISTREL_CLASS(TagManager, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr uint32_t kUnknownTag = 0xFFFFFFFFu;
    static constexpr uint32_t kFirstUserTag = 20000;
    static constexpr int32_t kLayerCount = 32;

    explicit TagManager(MemLabelId label);

    void Reset() override;

    void RegisterTag(uint32_t tag, const std::string& name);
    void RegisterLayer(uint32_t index, const std::string& name);
    uint32_t StringToTag(const std::string& name) const;
    const std::string& TagToString(uint32_t tag) const;
    const std::string& LayerToString(uint32_t index) const;

    // Tags and layers as stored data names them: tags get values from 20000 on;
    // layer 3 and layers 6 and up take the stored names.
    void ReadUserTags(const std::vector<std::string>& tags);
    void ReadUserLayers(const std::vector<std::string>& layers);
    std::vector<std::string> GetUserTagsToWrite(bool skipEmpty) const;

    // Sorting layers; a layer's value is its position relative to the default layer.
    void SetSortingLayers(std::vector<SortingLayerEntry> layers);
    const std::string& GetSortingLayerNameFromUniqueID(uint32_t id) const;
    const std::string& GetSortingLayerNameFromValue(int32_t value) const;
    uint32_t GetSortingLayerUniqueIDFromValue(int32_t value) const;
    uint32_t GetSortingLayerUniqueIDFromName(const std::string& name) const;
    int32_t GetSortingLayerValueFromID(uint32_t id) const;
    bool IsSortingLayerUniqueIDValid(uint32_t id) const;
    std::vector<uint32_t> GetSortingLayerUniqueIDs() const;

private:
    void LogRegistration(const std::string& text) const;
    void EnsureDefaultSortingLayer();
    void ReadSeparateLayerFields(SafeBinaryRead& transfer);
    int32_t FindSortingLayer(uint32_t id) const;

    std::map<std::string, uint32_t> m_TagsByName;
    std::map<uint32_t, std::string> m_NamesByTag;
    std::map<std::string, uint32_t> m_LayerIndexByName;
    std::string m_LayerNames[kLayerCount];
    std::vector<SortingLayerEntry> m_SortingLayers;
    int32_t m_DefaultSortingLayerIndex = 0;
};

// None when the managers file lacks it.
TagManager* GetTagManager();
