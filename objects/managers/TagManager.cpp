#include "objects/managers/TagManager.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/log/Log.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(TagManager, 78, { .sealed = true });

namespace
{
    constexpr int kTagManagerVersion = 2;
    // Writing with this option leaves out user tags without a name.
    constexpr uint32_t kSkipEmptyTags = 0x1;
    // Game objects keep their tag in 16 bits.
    constexpr uint32_t kLastTag = 0xFFFF;

    // An entry the stored array adds starts as a new SortingLayerEntry does.
    struct SerializedSortingLayer
    {
        core::string name;
        uint32_t uniqueID = SortingLayerEntry().uniqueID;
        static const char* GetTypeString() { return "SortingLayerEntry"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(name);
            TRANSFER(uniqueID);
        }
    };

    std::vector<core::string> ToStored(const std::string* names, size_t count)
    {
        std::vector<core::string> stored;
        for (size_t i = 0; i < count; ++i)
            stored.emplace_back(names[i].c_str(), names[i].size(), MemLabelId::String);
        return stored;
    }

    std::vector<std::string> FromStored(const std::vector<core::string>& stored)
    {
        std::vector<std::string> names;
        for (const core::string& name : stored)
            names.emplace_back(name.c_str(), name.size());
        return names;
    }
}

template<class TransferFunction>
void TagManager::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kTagManagerVersion);
    // Reading starts from the built-ins; the stored user values are added to them.
    if (transfer.IsReading())
        Reset();

    std::vector<core::string> tags;
    if (transfer.IsWriting())
    {
        const std::vector<std::string> names = GetUserTagsToWrite((transfer.GetFlags() & kSkipEmptyTags) != 0);
        tags = ToStored(names.data(), names.size());
    }
    transfer.Transfer(tags, "tags");
    if (transfer.IsReading())
        ReadUserTags(FromStored(tags));

    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionAtMost(1))
            ReadSeparateLayerFields(transfer);
    }
    if (!transfer.IsSafeBinaryRead() || !transfer.IsVersionAtMost(1))
    {
        std::vector<core::string> layers;
        if (transfer.IsWriting())
            layers = ToStored(m_LayerNames, kLayerCount);
        transfer.Transfer(layers, "layers");
        if (transfer.IsReading())
            ReadUserLayers(FromStored(layers));
    }

    std::vector<SerializedSortingLayer> sortingLayers;
    for (const SortingLayerEntry& entry : m_SortingLayers)
        sortingLayers.push_back({ core::string(entry.name.c_str(), entry.name.size(), MemLabelId::String), entry.uniqueID });
    transfer.Transfer(sortingLayers, "m_SortingLayers", kAlignBytesFlag);
    if (transfer.IsReading())
    {
        std::vector<SortingLayerEntry> entries;
        for (const SerializedSortingLayer& layer : sortingLayers)
            entries.push_back({ std::string(layer.name.c_str(), layer.name.size()), layer.uniqueID });
        SetSortingLayers(std::move(entries));
    }
}

// Data of the first version stores each layer name as a field of its own.
void TagManager::ReadSeparateLayerFields(SafeBinaryRead& transfer)
{
    char fieldName[32];
    for (int32_t i = 0; i < kLayerCount; ++i)
    {
        std::snprintf(fieldName, sizeof(fieldName), i < 8 ? "Builtin Layer %d" : "User Layer %d", i);
        core::string name(m_LayerNames[i].c_str(), m_LayerNames[i].size(), MemLabelId::TempAlloc);
        transfer.Transfer(name, fieldName);
        if (i >= 8 && transfer.DidReadLastProperty())
            RegisterLayer(static_cast<uint32_t>(i), std::string(name.c_str(), name.size()));
    }
}

VISTREL_IMPLEMENT_TRANSFER(TagManager)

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
    LogWithContext(text.c_str(), kLogMessage, *this);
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

// A value past the last tag would alias another tag, or a built-in, on every game object given it.
void TagManager::ReadUserTags(const std::vector<std::string>& tags)
{
    const size_t usable = std::min<size_t>(tags.size(), kLastTag - kFirstUserTag + 1);
    if (usable < tags.size())
    {
        const std::string message = "Too many tags: " + std::to_string(tags.size()) + " stored, only the first " +
                                    std::to_string(usable) + " can be used";
        LogWithContext(message.c_str(), kLogError, *this);
    }
    for (size_t i = 0; i < usable; ++i)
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
    for (auto it = m_NamesByTag.lower_bound(kFirstUserTag); it != m_NamesByTag.end(); ++it)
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

TagManager* GetTagManager()
{
    return static_cast<TagManager*>(ManagerContextTryGet(ManagerContext::kTagManager));
}
