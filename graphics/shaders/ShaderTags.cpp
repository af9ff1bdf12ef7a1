#include "graphics/shaders/ShaderTags.h"

#include <atomic>
#include <cstring>
#include <map>
#include <string_view>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"

int32_t PassTypeLightModeTags[kBuiltinPassTypeCount];

namespace
{
    constexpr MemLabelId kLabel = MemLabelId::Shader;

    // Registered in this order, so each receives its fixed id.
    constexpr const char* kFixedTagNames[] = {
        "<invalid>",     "LIGHTMODE", "SHADOWCASTER",         "SHADOWCOLLECTOR", "Vertex",          "VertexLM",
        "VertexLMRGBM",  "true",      "QUEUE",                "REQUIREOPTIONS",  "FORCENOSHADOWCASTING",
        "IGNOREPROJECTOR", "SHADOWSUPPORT", "PASSFLAGS",      "RenderType",      "DisableBatching", "LodFading",
        "RenderPipeline",
    };
    static_assert(sizeof(kFixedTagNames) / sizeof(kFixedTagNames[0]) == kShaderTagRenderPipeline + 1);

    constexpr const char* kPassTypeLightModeNames[kBuiltinPassTypeCount] = {
        "ALWAYS",       "VERTEX",         "VERTEXLM",     "VERTEXLMRGBM", "FORWARDBASE",     "FORWARDADD",
        "PREPASSBASE",  "PREPASSFINAL",   "SHADOWCASTER", "SHADOWCOLLECTOR", "DEFERRED",     "META",
        "MOTIONVECTORS", "NEVEREXECUTED", "SRPDEFAULTUNLIT", "GRABPASS",
    };

    constexpr unsigned char FoldAsciiCase(unsigned char c)
    {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    }

    // Unsigned bytes after folding A-Z onto a-z; a prefix sorts first.
    struct CaseInsensitiveLess
    {
        using is_transparent = void;

        bool operator()(std::string_view a, std::string_view b) const
        {
            const size_t common = a.size() < b.size() ? a.size() : b.size();
            for (size_t i = 0; i < common; ++i)
            {
                const unsigned char x = FoldAsciiCase(static_cast<unsigned char>(a[i]));
                const unsigned char y = FoldAsciiCase(static_cast<unsigned char>(b[i]));
                if (x != y)
                    return x < y;
            }
            return a.size() < b.size();
        }
    };

    // Map nodes live under the registry's label like the keys.
    template<typename T>
    struct ShaderLabelAllocator
    {
        using value_type = T;
        ShaderLabelAllocator() = default;
        template<typename U>
        ShaderLabelAllocator(const ShaderLabelAllocator<U>&) {}
        T* allocate(size_t count) { return static_cast<T*>(VISTREL_MALLOC_ALIGNED(kLabel, count * sizeof(T), alignof(T))); }
        void deallocate(T* pointer, size_t) { VISTREL_FREE(kLabel, pointer); }
        friend bool operator==(const ShaderLabelAllocator&, const ShaderLabelAllocator&) { return true; }
    };

    // Keys are the registry's own zero-terminated copies; the view spans them without the terminator.
    using TagMap = std::map<std::string_view, int32_t, CaseInsensitiveLess, ShaderLabelAllocator<std::pair<const std::string_view, int32_t>>>;

    struct ShaderTagRegistry
    {
        TagMap entries;
        // The keys by id (ids are dense), so that a name is found without walking the map.
        dynamic_array<std::string_view> keysById{kLabel};
        ReadWriteSpinLock lock;
    };

    ShaderTagRegistry* s_Registry = nullptr;
    std::atomic<uint64_t> s_NameLookupSteps{0};

    const char* CopyKey(std::string_view name)
    {
        char* copy = static_cast<char*>(VISTREL_MALLOC_ALIGNED(kLabel, name.size() + 1, 16));
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = '\0';
        return copy;
    }

    void FreeKey(std::string_view key)
    {
        VISTREL_FREE(kLabel, const_cast<char*>(key.data()));
    }

    void RegisterFixedTags()
    {
        for (const char* name : kFixedTagNames)
            ShaderTagNameToID(name, -1);
        for (int32_t passType = 0; passType < kBuiltinPassTypeCount; ++passType)
            PassTypeLightModeTags[passType] = ShaderTagNameToID(kPassTypeLightModeNames[passType], -1);
    }
}

int32_t ShaderTagNameToID(const char* name, int32_t length)
{
    // A zero length names the empty tag as much as an empty text does; with a
    // length given a leading NUL is part of the name, not its end.
    if (name == nullptr || length == 0 || (length < 0 && name[0] == '\0'))
        return kShaderTagInvalid;
    if (s_Registry == nullptr)
    {
        LogFormat(kLogError, "Shader tag '%s' used before the shader tag registry was created.", name);
        return kShaderTagInvalid;
    }
    const std::string_view text(name, length < 0 ? std::strlen(name) : static_cast<size_t>(length));
    {
        ReadSpinLockScope read(s_Registry->lock);
        const auto found = s_Registry->entries.find(text);
        if (found != s_Registry->entries.end())
            return found->second;
    }

    // Copied outside the lock; the read lock is never upgraded.
    const std::string_view key(CopyKey(text), text.size());
    WriteSpinLockScope write(s_Registry->lock);
    const int32_t id = static_cast<int32_t>(s_Registry->entries.size());
    const auto [entry, inserted] = s_Registry->entries.emplace(key, id);
    // Another thread registered the name between the two locks.
    if (!inserted)
        FreeKey(key);
    else
        s_Registry->keysById.push_back(key);
    return entry->second;
}

core::basic_string ShaderTagIDToName(int32_t id)
{
    static constexpr std::string_view kUnknownTag = "<unknown tag>";
    core::basic_string result(MemLabelId::String);
    if (id == kShaderTagInvalid)
        return result;
    std::string_view text = kUnknownTag;
    if (s_Registry != nullptr)
    {
        ReadSpinLockScope read(s_Registry->lock);
        s_NameLookupSteps.fetch_add(1, std::memory_order_relaxed);
        // Keys live until clean-up, so the text outlasts the lock.
        if (id > 0 && static_cast<size_t>(id) < s_Registry->keysById.size())
            text = s_Registry->keysById[static_cast<size_t>(id)];
    }
    result.AssignChars(text.data(), text.size());
    return result;
}

uint64_t GetShaderTagNameLookupSteps()
{
    return s_NameLookupSteps.load(std::memory_order_relaxed);
}

void InitShaderTags()
{
    if (s_Registry != nullptr)
        return;
    s_Registry = VISTREL_NEW(ShaderTagRegistry, kLabel)();
    RegisterFixedTags();
}

void CleanupShaderTags()
{
    if (s_Registry == nullptr)
        return;
    for (const auto& entry : s_Registry->entries)
        FreeKey(entry.first);
    VISTREL_DELETE(s_Registry, kLabel);
    s_Registry = nullptr;
}
