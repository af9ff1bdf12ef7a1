#include "objects/managers/TagManager.h"

#include "core/log/Log.h"
#include "objects/managers/ManagerContext.h"

VISTREL_IMPLEMENT_CLASS(TagManager, 78, { .sealed = true });

namespace
{
    const std::string kEmpty;
    const std::string kUnknownLayer = "<unknown layer>";
    const std::string kDefaultLayerName = "Default";
}

TagManager::TagManager(MemLabelId label)
    : GlobalGameManager(label)
{
    Reset();
}

void TagManager::Reset()
{
    m_TagsByName.clear();
    m_NamesByTag.clear();
    m_LayerIndexByName.clear();
    for (std::string& name : m_LayerNames)
        name.clear();
    m_SortingLayers.assign(1, SortingLayerEntry{ kDefaultLayerName, 0, 0 });
    m_DefaultSortingLayerIndex = 0;

    const struct
    {
        uint32_t value;
        const char* name;
    } tags[] = { { 0, "Untagged" }, { 1, "Respawn" }, { 2, "Finish" }, { 3, "EditorOnly" },
                 { 5, "MainCamera" }, { 7, "GameController" }, { 6, "Player" } };
    for (const auto& tag : tags)
        RegisterTag(tag.value, tag.name);
    const struct
    {
        uint32_t index;
        const char* name;
    } layers[] = { { 0, "Default" }, { 1, "TransparentFX" }, { 2, "Ignore Raycast" }, { 4, "Water" }, { 5, "UI" } };
    for (const auto& layer : layers)
        RegisterLayer(layer.index, layer.name);
}

void TagManager::LogRegistration(const std::string& text) const
{
    LogEntry entry;
    entry.message = text.c_str();
    entry.mode = kLogMessage;
    entry.instanceID = GetInstanceID();
    LogMessage(entry);
}

void TagManager::RegisterTag(uint32_t tag, const std::string& name)
{
    if (!m_TagsByName.emplace(name, tag).second && !name.empty())
        LogRegistration("Default GameObject Tag: " + name + " already registered");
    if (!m_NamesByTag.emplace(tag, name).second)
        LogRegistration("Default GameObject Tag for name: " + name + " already registered");
}

void TagManager::RegisterLayer(uint32_t index, const std::string& name)
{
    if (!m_LayerIndexByName.emplace(name, index).second && !name.empty())
        LogRegistration("Default GameObject BitMask: " + name + " already registered");
    if (!m_LayerNames[index].empty())
        LogRegistration("Default GameObject BitMask for name: " + name + " already registered");
    else
        m_LayerNames[index] = name;
}

uint32_t TagManager::StringToTag(const std::string& name) const
{
    auto it = m_TagsByName.find(name);
    return it != m_TagsByName.end() ? it->second : kUnknownTag;
}

const std::string& TagManager::TagToString(uint32_t tag) const
{
    auto it = m_NamesByTag.find(tag);
    return it != m_NamesByTag.end() ? it->second : kEmpty;
}

const std::string& TagManager::LayerToString(uint32_t index) const
{
    if (index >= static_cast<uint32_t>(kLayerCount))
    {
        LogFormat(kLogError, "Layer index out of bounds");
        return kEmpty;
    }
    return m_LayerNames[index];
}

void TagManager::ReadUserTags(const std::vector<std::string>& tags)
{
    for (size_t i = 0; i < tags.size(); ++i)
        RegisterTag(kFirstUserTag + static_cast<uint32_t>(i), tags[i]);
}

// Stored data with fewer than four names has no layer 3 to take.
void TagManager::ReadUserLayers(const std::vector<std::string>& layers)
{
    if (layers.size() > 3)
        RegisterLayer(3, layers[3]);
    const size_t count = std::min<size_t>(layers.size(), kLayerCount);
    for (size_t i = 6; i < count; ++i)
        RegisterLayer(static_cast<uint32_t>(i), layers[i]);
}

std::vector<std::string> TagManager::GetUserTagsToWrite(bool skipEmpty) const
{
    std::vector<std::string> tags;
    for (auto it = m_NamesByTag.lower_bound(kFirstUserTag); it != m_NamesByTag.end() && it->first <= 30000; ++it)
    {
        if (!skipEmpty || !it->second.empty())
            tags.push_back(it->second);
    }
    return tags;
}

void TagManager::SetSortingLayers(std::vector<SortingLayerEntry> layers)
{
    m_SortingLayers = std::move(layers);
    EnsureDefaultSortingLayer();
}

void TagManager::EnsureDefaultSortingLayer()
{
    if (FindSortingLayer(0) < 0)
        m_SortingLayers.insert(m_SortingLayers.begin(), SortingLayerEntry{ kDefaultLayerName, 0, 0 });
    m_DefaultSortingLayerIndex = FindSortingLayer(0);
}

int32_t TagManager::FindSortingLayer(uint32_t id) const
{
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
    {
        if (m_SortingLayers[i].uniqueID == id)
            return static_cast<int32_t>(i);
    }
    return -1;
}

const std::string& TagManager::GetSortingLayerNameFromUniqueID(uint32_t id) const
{
    if (id == 0)
        return kDefaultLayerName;
    const int32_t index = FindSortingLayer(id);
    return index >= 0 ? m_SortingLayers[index].name : kUnknownLayer;
}

const std::string& TagManager::GetSortingLayerNameFromValue(int32_t value) const
{
    const int64_t index = static_cast<int64_t>(value) + m_DefaultSortingLayerIndex;
    return index >= 0 && index < static_cast<int64_t>(m_SortingLayers.size()) ? m_SortingLayers[index].name : kUnknownLayer;
}

uint32_t TagManager::GetSortingLayerUniqueIDFromValue(int32_t value) const
{
    const int64_t index = static_cast<int64_t>(value) + m_DefaultSortingLayerIndex;
    return index >= 0 && index < static_cast<int64_t>(m_SortingLayers.size()) ? m_SortingLayers[index].uniqueID : 0;
}

uint32_t TagManager::GetSortingLayerUniqueIDFromName(const std::string& name) const
{
    if (name.empty())
        return 0;
    for (const SortingLayerEntry& entry : m_SortingLayers)
    {
        if (entry.name == name)
            return entry.uniqueID;
    }
    return 0;
}

int32_t TagManager::GetSortingLayerValueFromID(uint32_t id) const
{
    if (id == 0)
        return 0;
    const int32_t index = FindSortingLayer(id);
    return index >= 0 ? index - m_DefaultSortingLayerIndex : 0;
}

bool TagManager::IsSortingLayerUniqueIDValid(uint32_t id) const
{
    return id == 0 || FindSortingLayer(id) >= 0;
}

std::vector<uint32_t> TagManager::GetSortingLayerUniqueIDs() const
{
    std::vector<uint32_t> ids;
    for (const SortingLayerEntry& entry : m_SortingLayers)
        ids.push_back(entry.uniqueID);
    return ids;
}

TagManager& GetTagManager()
{
    return *static_cast<TagManager*>(ManagerContextGet(ManagerContext::kTagManager));
}
