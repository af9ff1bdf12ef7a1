#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "objects/managers/GameManager.h"

class Shader;

// Every shader of the build by name, read with the global managers (slot 4 of
// the global manager context); nothing adds names at run time.
class ShaderNameRegistry : public GlobalGameManager
{
    VISTREL_CLASS(ShaderNameRegistry, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    explicit ShaderNameRegistry(MemLabelId label);
    ~ShaderNameRegistry() override;

    // The shader of that name, loading it when needed: one without the full
    // set of hidden flags wins, the last such in name order. An old name of a
    // built-in shader finds the shader that replaced it. Null when none.
    Shader* FindShader(const char* name, size_t length) const;

    // Fills the table as data would (tests and tools); the name index follows.
    void SetShaderName(int32_t shaderID, core::string_ref name);
    const std::map<int32_t, core::string>& GetObjectToName() const { return m_ObjectToName; }
    bool GetPreloadShaders() const { return m_PreloadShaders; }
    void SetPreloadShaders(bool preload) { m_PreloadShaders = preload; }

private:
    struct StoredEntry;
    struct StoredTable;
    template<class TransferFunction>
    void TransferShaders(TransferFunction& transfer);
    void AdoptStoredEntries(const dynamic_array<StoredEntry>& entries);
    void RebuildNameIndex();
    Shader* FindRegisteredShader(core::string_ref name) const;

    bool m_PreloadShaders = false;
    std::map<int32_t, core::string> m_ObjectToName;
    // By name, then id: one name is set or found without walking the others.
    std::set<std::pair<core::string, int32_t>> m_NameToObjects;
};

// The registry of the global manager context; null until the global managers
// are loaded.
ShaderNameRegistry* GetShaderNameRegistry();

// The current name of a built-in shader that was renamed, for its old name
// (compared byte for byte); empty when `name` is no old name.
core::string_ref FindCurrentLegacyShaderName(core::string_ref name);

// Builds a shader's runtime form when it still needs one; filled by the shader
// object's owner. While empty, found shaders are returned as they are (logged once).
using EnsureRuntimeShaderHook = void (*)(Shader& shader);
void SetEnsureRuntimeShaderHook(EnsureRuntimeShaderHook hook);
void EnsureRuntimeShaderOf(Shader& shader);

// Finds the shader a shader refers to by name. With `searchGivenShadersOnly`
// only the listed shaders count (an old built-in name also matches the
// current one); otherwise the registry answers and the found shader's id is
// added to `shaderIDs` once.
Shader* FindShaderForReference(core::string_ref name, std::vector<int32_t>& shaderIDs, bool searchGivenShadersOnly);
