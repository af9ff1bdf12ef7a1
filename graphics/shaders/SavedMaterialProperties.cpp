/*
 * Moves a material's saved property values between stored maps, in-memory maps keyed by interned
 * name, and a shader's property sheet. Reading interns the stored name texts, writing turns names
 * back into text, and the same templates serve the maps of all four value types. ApplyTo pushes
 * saved values into a sheet and skips names the sheet lacks; AddMissingFromDefaults and
 * AddMissingFrom fill gaps in the maps without replacing a saved value. Textures are kept as
 * instance ids and turned into objects when applied.
 */
#include "graphics/shaders/SavedMaterialProperties.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/strings/String.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/StoredPair.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/Texture.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/ObjectTransfer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// A texture that is not in memory yet is read from its file.
Texture* ResolveTexture(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        object = GetPersistentManager().LoadObject(instanceID);
    // An id may lead to an object of another type; that counts as no texture, which avoids a wrong
    // cast.
    return object != nullptr && object->Is<Texture>() ? static_cast<Texture*>(object) : nullptr;
}

template<class Value>
Value ReadRaw(const ShaderPropertySheet& sheet, int32_t index)
{
    Value value;
    std::memcpy(&value, sheet.GetValueData() + ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(index)), sizeof(value));
    return value;
}

// The names of one type's range, sorted once: a search of the range for each
// saved name made a material of many properties take minutes.
class TypeRangeIndex
{
public:
    // Places are numbered from the start of the type's range: with begin at 10, the property at
    // index 13 has place 3. If vectors added ahead of the range move begin to 12, Find returns 15
    // without a search.
    TypeRangeIndex(const ShaderPropertySheet& sheet, int32_t type) : m_Sheet(sheet), m_Type(type)
    {
        const int32_t begin = sheet.GetTypeBegin(type);
        m_Entries.reserve(size_t(sheet.GetTypeEnd(type) - begin));
        for (int32_t i = begin; i < sheet.GetTypeEnd(type); ++i)
            m_Entries.push_back({sheet.GetPropertyName(i).index, i - begin});
        // By name, then place: a name held twice is found at its first place, as a search finds it.
        std::sort(m_Entries.begin(), m_Entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name != b.name ? a.name < b.name : a.place < b.place; });
    }

    // The property's index now, -1 when the range does not hold the name. Places
    // are kept within the range, which adding properties of other types moves;
    // should the range itself change, the name is searched for.
    int32_t Find(FastPropertyName name) const
    {
        const auto found = std::lower_bound(m_Entries.begin(), m_Entries.end(), name.index,
                                            [](const Entry& entry, int32_t key) { return entry.name < key; });
        const bool held = found != m_Entries.end() && found->name == name.index;
        const int32_t begin = m_Sheet.GetTypeBegin(m_Type);
        // A changed entry count means the recorded places cannot be relied on, so the sheet itself
        // is searched.
        if (m_Sheet.GetTypeEnd(m_Type) - begin != int32_t(m_Entries.size()))
            return m_Sheet.FindPropertyIndex(name, m_Type);
        if (!held)
            return -1;
        // The count can stay the same while the order changes, so the name at the expected place
        // is compared before its index is returned.
        return m_Sheet.GetPropertyName(begin + found->place) == name ? begin + found->place : m_Sheet.FindPropertyIndex(name, m_Type);
    }

private:
    struct Entry
    {
        int32_t name;
        int32_t place;
    };
    // Held by reference, so the sheet must outlive the index; Find reads its current layout on
    // each call.
    const ShaderPropertySheet& m_Sheet;
    int32_t m_Type;
    std::vector<Entry> m_Entries;
};

// Older data keys its maps with a structure holding the name text.
struct LegacyPropertyName
{
    core::string name;
    // Tells a name field that was missing from one that was present but empty; a key that was not
    // read becomes the default FastPropertyName.
    bool read = false;
    static const char* GetTypeString() { return "FastPropertyName"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
            read = transfer.DidReadLastProperty();
    }
};

FastPropertyName InternKey(const core::string& text)
{
    FastPropertyName name;
    name.Init(text.c_str());
    return name;
}

FastPropertyName InternKey(const LegacyPropertyName& key)
{
    return key.read ? InternKey(key.name) : FastPropertyName{};
}

// Reads one stored map; an absent field keeps the map, a present one replaces
// it, and a name stored twice keeps its first value.
template<class Key, class TransferFunction, class Value>
void ReadSavedMap(TransferFunction& transfer, std::map<FastPropertyName, Value>& map, const char* name)
{
    dynamic_array<StoredPair<Key, Value>> stored(MemLabelId::TempAlloc);
    transfer.TransferWithTypeString(stored, name, "map");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Must directly follow the transfer of the map, as the answer concerns the property read
        // last. Returning here leaves the map as it was.
        if (!transfer.DidReadLastProperty())
            return;
    }
    map.clear();
    for (const auto& pair : stored)
        map.emplace(InternKey(pair.first), pair.second);
}

// Written in the byte order of the name texts, so files do not depend on the
// order in which names were interned.
template<class TransferFunction, class Value>
void WriteSavedMap(TransferFunction& transfer, std::map<FastPropertyName, Value>& map, const char* name)
{
    dynamic_array<StoredPair<core::string, Value>> stored(MemLabelId::TempAlloc);
    if (!transfer.IsGeneratingTypeTree())
    {
        stored.reserve(map.size());
        for (const auto& [key, value] : map)
            stored.push_back({core::string(key.GetName()), value});
        std::sort(stored.begin(), stored.end(),
                  [](const auto& a, const auto& b) { return std::strcmp(a.first.c_str(), b.first.c_str()) < 0; });
    }
    transfer.TransferWithTypeString(stored, name, "map");
}

// Remapping changes references inside the values, so entries are visited in place and the keys are
// left alone. Reading and writing go through a temporary array of pairs, because the stored keys
// are text.
template<class TransferFunction, class Value>
void TransferSavedMap(TransferFunction& transfer, std::map<FastPropertyName, Value>& map, const char* name)
{
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        for (auto& entry : map)
            transfer.Transfer(entry.second, "second");
    }
    else if (transfer.IsReading())
        ReadSavedMap<core::string>(transfer, map, name);
    else
        WriteSavedMap(transfer, map, name);
}
} // namespace

template<class TransferFunction>
void ZerozaTexEnv::Transfer(TransferFunction& transfer)
{
    TransferReference(transfer, m_Texture, "m_Texture", "PPtr<Texture>");
    TRANSFER(m_Scale);
    TRANSFER(m_Offset);
}

template<class TransferFunction>
void ZerozaPropertySheet::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Data of version 2 or older keys its maps by LegacyPropertyName. The early return also
        // skips m_Ints, which keeps whatever it held.
        if (transfer.IsVersionAtMost(2))
        {
            ReadSavedMap<LegacyPropertyName>(transfer, m_TexEnvs, "m_TexEnvs");
            ReadSavedMap<LegacyPropertyName>(transfer, m_Floats, "m_Floats");
            ReadSavedMap<LegacyPropertyName>(transfer, m_Colors, "m_Colors");
            return;
        }
    }
    TransferSavedMap(transfer, m_TexEnvs, "m_TexEnvs");
    TransferSavedMap(transfer, m_Ints, "m_Ints");
    TransferSavedMap(transfer, m_Floats, "m_Floats");
    TransferSavedMap(transfer, m_Colors, "m_Colors");
}

INSTANTIATE_TEMPLATE_TRANSFER(ZerozaTexEnv)
INSTANTIATE_TEMPLATE_TRANSFER(ZerozaPropertySheet)

void ZerozaPropertySheet::ApplyTo(ShaderPropertySheet& sheet) const
{
    const TypeRangeIndex ints(sheet, kShaderPropertyInt);
    for (const auto& [name, value] : m_Ints)
    {
        const int32_t index = ints.Find(name);
        if (index >= 0)
            sheet.SetIntAt(index, value);
    }
    const TypeRangeIndex floats(sheet, kShaderPropertyFloat);
    for (const auto& [name, value] : m_Floats)
    {
        const int32_t index = floats.Find(name);
        if (index >= 0)
            sheet.SetFloatAt(index, value);
    }
    const TypeRangeIndex vectors(sheet, kShaderPropertyVector);
    for (const auto& [name, color] : m_Colors)
    {
        const int32_t index = vectors.Find(name);
        if (index >= 0)
        {
            const float value[4] = {color.r, color.g, color.b, color.a};
            sheet.SetVectorAt(index, value);
        }
    }
    // Binding a texture may add its companion vectors ahead of the texture range.
    const TypeRangeIndex textures(sheet, kShaderPropertyTexture);
    for (const auto& [name, env] : m_TexEnvs)
    {
        // Checked first so that a texture the sheet has no property for is not loaded from its
        // file.
        if (textures.Find(name) < 0)
            continue;
        // Found again after the read: reading the texture's file may change the sheet.
        Texture* texture = ResolveTexture(env.m_Texture);
        const int32_t index = textures.Find(name);
        if (index < 0)
            continue;
        // Taken after the load and the second lookup, because an offset from before could point at
        // other data.
        const int32_t offset = ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(index));
        TextureNameSet names{name, FastPropertyName{}, FastPropertyName{}, FastPropertyName{}};
        sheet.SetTextureAt(offset, names, texture, 0);
        sheet.SetScaleOffset(offset, names, env.m_Scale.x, env.m_Scale.y, env.m_Offset.x, env.m_Offset.y);
    }
}

bool ZerozaPropertySheet::AddMissingFromDefaults(const ShaderPropertySheet& defaults)
{
    bool added = false;
    // emplace does nothing when the name is already saved, and its second result says whether an
    // entry went in. The |= still makes the call once added is true, where a short-circuiting ||
    // would skip it.
    for (int32_t i = defaults.GetTypeBegin(kShaderPropertyInt); i < defaults.GetTypeEnd(kShaderPropertyInt); ++i)
        added |= m_Ints.emplace(defaults.GetPropertyName(i), ReadRaw<int32_t>(defaults, i)).second;
    for (int32_t i = defaults.GetTypeBegin(kShaderPropertyFloat); i < defaults.GetTypeEnd(kShaderPropertyFloat); ++i)
        added |= m_Floats.emplace(defaults.GetPropertyName(i), defaults.GetFloatAt(i)).second;
    const int32_t firstVector = defaults.GetTypeBegin(kShaderPropertyVector);
    for (int32_t i = firstVector; i < defaults.GetTypeEnd(kShaderPropertyVector); ++i)
    {
        // Companion vectors belong to a texture property, whose scale and offset are saved with
        // the texture below, so they are not saved as colours.
        if (defaults.GetDescriptor(i) & ShaderPropertyDescriptor::kCompanion)
            continue;
        const Vector4f value = defaults.GetVectorAt(i);
        added |= m_Colors.emplace(defaults.GetPropertyName(i), ColorRGBA(value.x, value.y, value.z, value.w)).second;
    }
    for (int32_t i = defaults.GetTypeBegin(kShaderPropertyTexture); i < defaults.GetTypeEnd(kShaderPropertyTexture); ++i)
    {
        // m_Texture stays 0: the default sheet's texture is not saved, just its scale and offset.
        ZerozaTexEnv saved;
        const TexEnv env = ReadRaw<TexEnv>(defaults, i);
        if (env.scaleOffsetIndex >= 0)
        {
            // scaleOffsetIndex counts from the start of the vector range: index 2 with the range
            // starting at 5 reads property 7. Without one, the saved entry keeps scale 1 and
            // offset 0.
            const Vector4f scaleOffset = defaults.GetVectorAt(firstVector + env.scaleOffsetIndex);
            saved.m_Scale = Vector2f(scaleOffset.x, scaleOffset.y);
            saved.m_Offset = Vector2f(scaleOffset.z, scaleOffset.w);
        }
        added |= m_TexEnvs.emplace(defaults.GetPropertyName(i), saved).second;
    }
    return added;
}

// Map insertion skips names already present, so a float saved as 2 here stays 2 when other holds
// 5. The maps are independent: a name saved as a float here and as an int there ends up in both.
void ZerozaPropertySheet::AddMissingFrom(const ZerozaPropertySheet& other)
{
    m_Ints.insert(other.m_Ints.begin(), other.m_Ints.end());
    m_Floats.insert(other.m_Floats.begin(), other.m_Floats.end());
    m_Colors.insert(other.m_Colors.begin(), other.m_Colors.end());
    m_TexEnvs.insert(other.m_TexEnvs.begin(), other.m_TexEnvs.end());
}
