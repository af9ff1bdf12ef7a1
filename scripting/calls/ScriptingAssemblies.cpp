#include "scripting/calls/ScriptingAssemblies.h"

#include <cstring>
#include <xxhash.h>

#include "core/log/Log.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"

namespace
{
ScriptingAssemblies* gScriptingAssemblies = nullptr;

constexpr uint32_t kAssemblyNameHashSeed = 0x8F37154B;

// "Sub/Dir/Foo.Bar.dll" -> "Foo.Bar"; a "." before the last "/" is no extension.
std::string ShortAssemblyName(const std::string& name)
{
    const size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

bool IsCorlibName(const char* assembly)
{
    return std::strcmp(assembly, "mscorlib.dll") == 0 || std::strcmp(assembly, "mscorlib") == 0;
}
}

ScriptingAssemblies* GetScriptingAssemblies() { return gScriptingAssemblies; }
void SetScriptingAssemblies(ScriptingAssemblies* assemblies) { gScriptingAssemblies = assemblies; }

size_t ScriptingAssemblies::NameHash::operator()(const std::string& key) const
{
    return XXH32(key.data(), key.size(), kAssemblyNameHashSeed) & ~3u;
}

ScriptingAssemblies::ScriptingAssemblies() : m_Images(MemLabelId::ScriptManager) {}
ScriptingAssemblies::~ScriptingAssemblies() = default;

void ScriptingAssemblies::LoadAssemblies()
{
    // A reload (the manager awakes again) starts from the current list alone.
    const dynamic_array<core::string>& names = GetScriptingAssemblyNames();
    m_AssemblyIndices.clear();
    m_Images.clear();
    m_Images.resize_initialized(names.size(), nullptr);
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (names[i].empty())
            continue;
        rt::Assembly* assembly = brelt_domain_assembly_open(nullptr, names[i].c_str());
        m_Images[i] = assembly != nullptr ? brelt_assembly_get_image(assembly) : nullptr;
        if (m_Images[i] != nullptr)
            m_AssemblyIndices[std::string(names[i].c_str(), names[i].size())] = static_cast<int32_t>(i);
    }
    // "A/X.dll" and "B/X.dll" both answer to "X": it stays with the first listed,
    // and never takes a name an entry is listed under.
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (m_Images[i] == nullptr)
            continue;
        const std::string full(names[i].c_str(), names[i].size());
        const std::string shortName = ShortAssemblyName(full);
        const auto [kept, added] = m_AssemblyIndices.emplace(shortName, static_cast<int32_t>(i));
        if (!added && kept->second != static_cast<int32_t>(i))
            LogFormat(kLogScriptingWarning, "Scripting assembly '%s' is not found as '%s': that name stays with '%s'", full.c_str(),
                      shortName.c_str(), names[kept->second].c_str());
    }
}

ScriptingClassPtr ScriptingAssemblies::GetClassFromAssembly(const char* assembly, const char* nameSpace, const char* name) const
{
    if (IsCorlibName(assembly))
        return ScriptingClassFromName(ScriptingGetCorlib(), nameSpace, name);
    auto found = m_AssemblyIndices.find(assembly);
    if (found == m_AssemblyIndices.end())
        return nullptr;
    const int32_t index = found->second;
    if (ScriptingClassPtr klass = ScriptingClassFromName(m_Images[index], nameSpace, name))
        return klass;
    if (index != 0)
        return nullptr;
    const dynamic_array<int32_t>& types = GetScriptingAssemblyTypes();
    for (size_t i = 1; i < m_Images.size(); ++i)
    {
        if (m_Images[i] == nullptr || i >= types.size() || (types[i] & kScriptingAssemblyFallbackTypes) == 0)
            continue;
        if (ScriptingClassPtr klass = ScriptingClassFromName(m_Images[i], nameSpace, name))
            return klass;
    }
    return nullptr;
}

ScriptingImagePtr ScriptingAssemblies::GetAssemblyImage(int32_t index) const
{
    return index >= 0 && static_cast<size_t>(index) < m_Images.size() ? m_Images[index] : nullptr;
}

int32_t ScriptingAssemblies::GetAssemblyIndexFromImage(ScriptingImagePtr image) const
{
    for (size_t i = 0; i < m_Images.size(); ++i)
    {
        if (image != nullptr && m_Images[i] == image)
            return static_cast<int32_t>(i);
    }
    return -1;
}

core::string ScriptingAssemblies::GetAssemblyName(int32_t index) const
{
    // The list may have been replaced by a shorter one since the images were opened.
    const dynamic_array<core::string>& names = GetScriptingAssemblyNames();
    if (GetAssemblyImage(index) == nullptr || static_cast<size_t>(index) >= names.size())
        return core::string(MemLabelId::String);
    return core::string(names[index], MemLabelId::String);
}
