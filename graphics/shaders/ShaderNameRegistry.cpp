/*
 * Finds shaders by name for lookups and for stored references. The registry keeps two maps in
 * step: id to name, which is what gets stored, and an ordered set of (name, id) pairs, which is
 * rebuilt from it after loading and serves the searches. Several shaders may share a name, and a
 * name with no match is retried under its current legacy name. The free functions at the end add
 * the step that readies a found shader through an installable hook.
 */
#include "graphics/shaders/ShaderNameRegistry.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "core/log/Log.h"
#include "graphics/shaders/Shader.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(ShaderNameRegistry, 94, {});

namespace
{
// With this pass option the shader table is only transferred when the
// registry preloads its shaders.
constexpr uint32_t kShaderTableOnlyWhenPreloading = 0x02000000;
// A shader carrying all of these hide flags yields to any shader of the same name.
constexpr uint32_t kFullyHiddenFlags = 1 | 4 | 8 | 16 | 32;

// Atomic, so the hook can be installed while other threads look shaders up.
std::atomic<EnsureRuntimeShaderHook> s_EnsureRuntimeShader{nullptr};
std::atomic<bool> s_ReportedMissingRuntimeShaderBuilder{false};
} // namespace

// One stored (shader, name) pair.
struct ShaderNameRegistry::StoredEntry
{
    ShaderReference first;
    core::string second{MemLabelId::String};
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(first);
        TRANSFER(second);
    }
};

// The stored wrapper of the shader table.
struct ShaderNameRegistry::StoredTable
{
    dynamic_array<StoredEntry>& entries;
    bool readTable = false;
    static const char* GetTypeString() { return "NameToObjectMap"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferWithTypeString(entries, "m_ObjectToName", "map");
        // A safe binary read can find the table absent from the data. readTable then stays false,
        // which lets the caller tell an absent table from an empty one.
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
            readTable = transfer.DidReadLastProperty();
        else
            readTable = true;
    }
};

ShaderNameRegistry::ShaderNameRegistry(MemLabelId label) : Super(label) {}

ShaderNameRegistry::~ShaderNameRegistry()
{
    m_NameToObjects.clear();
    m_ObjectToName.clear();
}

void ShaderNameRegistry::SetShaderName(int32_t shaderID, core::string_ref name)
{
    const auto [entry, added] = m_ObjectToName.try_emplace(shaderID, MemLabelId::String);
    // A renamed shader's old pair must go while its old name is still at hand. Renaming id 7 from
    // "A" to "B" erases {"A", 7} and then adds {"B", 7}; the other order would leave id 7 listed
    // under "A".
    if (!added)
        m_NameToObjects.erase({entry->second, shaderID});
    entry->second = core::string(name, MemLabelId::String);
    m_NameToObjects.emplace(entry->second, shaderID);
}

void ShaderNameRegistry::RebuildNameIndex()
{
    m_NameToObjects.clear();
    for (const auto& [id, name] : m_ObjectToName)
        m_NameToObjects.emplace(name, id);
}

void ShaderNameRegistry::AdoptStoredEntries(const dynamic_array<StoredEntry>& entries)
{
    m_ObjectToName.clear();
    // An id stored twice keeps its first name.
    for (const StoredEntry& entry : entries)
        m_ObjectToName.emplace(entry.first.instanceID, entry.second);
    // The pairs come from the finished id map, not from the entries, so a dropped duplicate id
    // leaves no stray name behind.
    RebuildNameIndex();
}

template<class TransferFunction>
void ShaderNameRegistry::TransferShaders(TransferFunction& transfer)
{
    dynamic_array<StoredEntry> entries(MemLabelId::TempAlloc);
    // Any pass that is not reading gets a flat copy of the map to work on, since the map itself is
    // never handed to the transfer.
    if (!transfer.IsReading())
    {
        entries.reserve(m_ObjectToName.size());
        for (const auto& [id, name] : m_ObjectToName)
            entries.push_back({{id}, core::string(name, MemLabelId::String)});
    }
    StoredTable stored{entries};
    transfer.Transfer(stored, "m_Shaders");
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        // A remapping pass works on the copied ids, so when it reads pointers the result has to be
        // taken back into both maps.
        if (transfer.IsReadingPPtr())
            AdoptStoredEntries(entries);
    }
    else if (transfer.IsReading() && stored.readTable)
    {
        AdoptStoredEntries(entries);
    }
}

template<class TransferFunction>
void ShaderNameRegistry::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // m_PreloadShaders is transferred after the table, so this test sees the value held before the
    // current transfer. The order of the calls is also the order of the stored fields.
    if ((transfer.GetFlags() & kShaderTableOnlyWhenPreloading) == 0 || m_PreloadShaders)
        TransferShaders(transfer);
    TRANSFER(m_PreloadShaders);
}

VISTREL_IMPLEMENT_TRANSFER(ShaderNameRegistry)

Shader* ShaderNameRegistry::FindRegisteredShader(core::string_ref name) const
{
    Shader* found = nullptr;
    const core::string key(name, MemLabelId::TempAlloc);
    // Pairs sort by name and then id, so starting at the smallest possible id visits every shader
    // of this name in ascending id order.
    for (auto it = m_NameToObjects.lower_bound({key, INT32_MIN}); it != m_NameToObjects.end() && it->first == key; ++it)
    {
        Shader* shader = dynamic_instanceID_cast<Shader>(it->second);
        // An id whose object cannot be resolved to a shader is passed over, not removed.
        if (shader == nullptr)
            continue;
        // The last shader lacking at least one of the flags wins; if all carry every flag, the
        // first one does. With ids 3 (fully hidden), 5 and 9 (not), found goes 3, 5, 9. With 3 and
        // 5 both fully hidden, it stays 3.
        if (found == nullptr || (shader->GetHideFlags() & kFullyHiddenFlags) != kFullyHiddenFlags)
            found = shader;
    }
    return found;
}

Shader* ShaderNameRegistry::FindShader(const char* name, size_t length) const
{
    const core::string_ref wanted(name, length);
    // A shader registered under the wanted name takes precedence; the legacy table is consulted
    // only when there is none.
    if (Shader* shader = FindRegisteredShader(wanted))
        return shader;
    const core::string_ref current = FindCurrentLegacyShaderName(wanted);
    return current.empty() ? nullptr : FindRegisteredShader(current);
}

ShaderNameRegistry* GetShaderNameRegistry()
{
    return static_cast<ShaderNameRegistry*>(ManagerContextTryGet(ManagerContext::kShaderNameRegistry));
}

void SetEnsureRuntimeShaderHook(EnsureRuntimeShaderHook hook)
{
    s_EnsureRuntimeShader.store(hook);
}

void EnsureRuntimeShaderOf(Shader& shader)
{
    // The hook is loaded once into a local, so the pointer tested is the one called even if
    // another thread changes it in between.
    if (EnsureRuntimeShaderHook hook = s_EnsureRuntimeShader.load())
    {
        hook(shader);
        return;
    }
    // The exchange lets just one caller see false, so the message appears once per process,
    // whichever shader comes first.
    if (!s_ReportedMissingRuntimeShaderBuilder.exchange(true))
        LogFormat(kLogMessage | kLogNoStackTrace, "Shader '%s' used by name before shaders build their runtime form; it is used as it is.",
                  shader.GetName());
}

namespace
{
bool NameMatchesReference(const Shader& shader, core::string_ref wanted, core::string_ref currentLegacyName)
{
    const core::string_ref name(shader.GetName());
    // An empty legacy name means there is no replacement, and must not match a shader whose own
    // name is empty.
    return name == wanted || (!currentLegacyName.empty() && name == currentLegacyName);
}

Shader* FindAmongGivenShaders(core::string_ref name, const std::vector<int32_t>& shaderIDs)
{
    const core::string_ref currentLegacyName = FindCurrentLegacyShaderName(name);
    for (int32_t id : shaderIDs)
    {
        if (id == 0)
            continue;
        Shader* shader = dynamic_instanceID_cast<Shader>(id);
        if (shader == nullptr)
            continue;
        // Runs before the name is compared, so every candidate up to the match is readied. The
        // first match in list order is returned, whether by wanted or by legacy name, unlike the
        // registry search, which tries the wanted name first.
        EnsureRuntimeShaderOf(*shader);
        if (NameMatchesReference(*shader, name, currentLegacyName))
            return shader;
    }
    return nullptr;
}
} // namespace

Shader* FindShaderForReference(core::string_ref name, std::vector<int32_t>& shaderIDs, bool searchGivenShadersOnly)
{
    if (searchGivenShadersOnly)
        return FindAmongGivenShaders(name, shaderIDs);
    const ShaderNameRegistry* registry = GetShaderNameRegistry();
    Shader* shader = registry != nullptr ? registry->FindShader(name.data(), name.size()) : nullptr;
    if (shader == nullptr)
        return nullptr;
    EnsureRuntimeShaderOf(*shader);
    // Only the registry path extends the caller's list, and an id already in it is not added
    // twice. The search limited to given shaders leaves the list unchanged.
    if (std::find(shaderIDs.begin(), shaderIDs.end(), shader->GetInstanceID()) == shaderIDs.end())
        shaderIDs.push_back(shader->GetInstanceID());
    return shader;
}
