/*
 * Stores texture bindings in a shader property sheet and keeps the vectors derived from them in
 * step. A texture property holds a TexEnv record in the sheet's value block, and the record caches
 * where its scale-offset, texel size and HDR decode vectors sit in the vector range. The usual
 * path finds or adds the record, replaces its texture fields, then writes the vectors through
 * WriteCompanion, which resolves a vector by name when the cached index cannot be used. Texture
 * ids can be handed out again, so ids reused since the sheet's last check are unbound before new
 * ones are stored.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/strings/String.h"
#include "graphics/device/TextureIDAllocator.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureHDRDecode.h"

namespace
{
    // These values index kCompanions, so the two must keep the same order.
    enum Companion : int32_t
    {
        kScaleOffset = 0,
        kTexelSize = 1,
        kHDRDecode = 2,
    };

    // Ties a suffix to the two places that remember its result: the formed name in the caller's
    // TextureNameSet and the cached index in the TexEnv record. Member pointers let the same code
    // serve all three companions.
    struct CompanionFields
    {
        const char* suffix;
        FastPropertyName TextureNameSet::*name;
        int32_t TexEnv::*index;
    };

    constexpr CompanionFields kCompanions[] = {
        { "_ST", &TextureNameSet::scaleOffsetName, &TexEnv::scaleOffsetIndex },
        { "_TexelSize", &TextureNameSet::texelSizeName, &TexEnv::texelSizeIndex },
        { "_HDR", &TextureNameSet::hdrDecodeName, &TexEnv::hdrDecodeIndex },
    };

    constexpr float kSnapTolerance = 1e-6f;
    constexpr float kNeutralTexelSize[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    // Scale 1 and offset 0 leave texture coordinates unchanged; the order is the one
    // SetScaleOffset writes.
    constexpr float kNeutralScaleOffset[4] = { 1.0f, 1.0f, 0.0f, 0.0f };

    // Unbound, any texture accepted, no default texture, companions not looked up yet.
    constexpr TexEnv kUnboundTexEnv = { 0, 0, 1, 0, 0, FastPropertyName(), -1, -1, -1 };

    // A texture named "_MainTex" with the suffix "_ST" gives "_MainTex_ST". A temporary string is
    // built on each call, which is why formed names are kept in the TextureNameSet.
    FastPropertyName MakeCompanionName(FastPropertyName textureName, const char* suffix)
    {
        core::string text(textureName.GetName(), MemLabelId::TempAlloc);
        text.append(suffix, std::strlen(suffix));
        return FastPropertyName(text.c_str());
    }

    // Usage mode 0 read in gamma space: plain data.
    Vector4f NeutralHDRDecode()
    {
        return GetTextureHDRDecodeValues(0, false);
    }

    // The companion names stay invalid until WriteCompanion has to form one. Callers hold this set
    // as a local, so a name formed in it is not kept for their next call.
    TextureNameSet BareNames(FastPropertyName name)
    {
        return { name, FastPropertyName(), FastPropertyName(), FastPropertyName() };
    }
}

// Works on a copy because the value block is raw bytes addressed by byte offset. The copy goes
// stale as soon as the record is written elsewhere.
TexEnv ShaderPropertySheet::ReadTexEnv(int32_t offset) const
{
    TexEnv value;
    std::memcpy(&value, GetValueData() + offset, sizeof(value));
    return value;
}

// Stores the whole record, so a caller changing one field reads it first; otherwise the cached
// companion indices would be lost.
void ShaderPropertySheet::WriteTexEnv(int32_t offset, const TexEnv& value)
{
    std::memcpy(GetWritableValue(offset), &value, sizeof(value));
}

// Returns the position inside the vector range, not the sheet-wide index, or -1 if the property
// cannot be added. With the range beginning at 5 and the property at 7, the result is 2. Being
// relative, it does not depend on how many properties stand before the vectors.
int32_t ShaderPropertySheet::GetCompanionVector(FastPropertyName textureName, FastPropertyName companionName, const char* suffix, uint32_t flags)
{
    if (!companionName.IsValid())
        companionName = MakeCompanionName(textureName, suffix);
    // The flag is the caller's word that the companions do not exist yet, which makes the search
    // by name unnecessary.
    const uint32_t append = (flags & kShaderPropertyCompanionsAbsent) != 0 ? uint32_t(kShaderPropertyAppendWithoutLookup) : 0u;
    const int32_t index = FindOrAddProperty(companionName, kShaderPropertyVector, 1, append);
    if (index < 0)
        return -1;
    SetDescriptorBits(index, ShaderPropertyDescriptor::kCompanion);
    return index - GetTypeBegin(kShaderPropertyVector);
}

// Writes one companion vector of the record at this offset. The first write resolves the vector by
// name and caches its index; later writes go straight to the value. If the vector cannot be added,
// the value is dropped and the record stays as it was.
void ShaderPropertySheet::WriteCompanion(int32_t offset, TextureNameSet& names, int32_t companion, const float value[4], uint32_t flags)
{
    const CompanionFields& fields = kCompanions[companion];
    TexEnv env = ReadTexEnv(offset);
    // Refers into the local copy, so a new index reaches the sheet only through WriteTexEnv below.
    int32_t& cached = env.*fields.index;
    // A record set from outside may carry an index this sheet never handed out.
    const int32_t vectorCount = GetTypeEnd(kShaderPropertyVector) - GetTypeBegin(kShaderPropertyVector);
    // With 6 vectors in the sheet, 0 to 5 are accepted, while -1 or 6 leads to the lookup by name.
    if (cached < 0 || cached >= vectorCount)
    {
        FastPropertyName& name = names.*fields.name;
        if (!name.IsValid())
            name = MakeCompanionName(names.name, fields.suffix);
        cached = GetCompanionVector(names.name, name, fields.suffix, flags);
        if (cached < 0)
            return;
        WriteTexEnv(offset, env);
    }
    // The range start and the descriptor are read after the lookup, which may just have added a
    // vector to the sheet.
    const uint32_t descriptor = GetDescriptor(GetTypeBegin(kShaderPropertyVector) + cached);
    std::memcpy(GetWritableValue(ShaderPropertyDescriptor::Offset(descriptor)), value, 4 * sizeof(float));
}

// Adds the texture, or resets an existing one, to an unbound record with neutral companions.
// Returns the record's byte offset, or -1 if it cannot be added. The reset also clears the cached
// indices, so the vectors are resolved by name again.
int32_t ShaderPropertySheet::AddTextureWithDefaults(TextureNameSet& names, const DeclaredTextureDefault* declared, uint32_t flags)
{
    DropReusedTextureIds();
    // A texture declared twice keeps one property, with the later declaration's defaults.
    const int32_t index = FindOrAddProperty(names.name, kShaderPropertyTexture, 1, flags & kShaderPropertyAppendWithoutLookup);
    if (index < 0)
        return -1;
    const int32_t offset = ShaderPropertyDescriptor::Offset(GetDescriptor(index));
    TexEnv env = kUnboundTexEnv;
    if (declared != nullptr)
    {
        env.dimension = -1;
        env.declaredDimension = declared->dimension;
        env.defaultTextureName = declared->defaultTextureName;
    }
    // The record must be in place first, because WriteCompanion reads it back and stores the index
    // it finds in it.
    WriteTexEnv(offset, env);
    // In this order, so the three vectors follow each other at the end of the vector range.
    WriteCompanion(offset, names, kScaleOffset, kNeutralScaleOffset, flags);
    WriteCompanion(offset, names, kTexelSize, kNeutralTexelSize, flags);
    const Vector4f hdrDecode = NeutralHDRDecode();
    WriteCompanion(offset, names, kHDRDecode, &hdrDecode.x, flags);
    return offset;
}

// Forms the names ahead of use, so that a later WriteCompanion with the same set has no strings to
// build. Names that are already valid are kept.
void ShaderPropertySheet::FormCompanionNames(TextureNameSet& names)
{
    for (const CompanionFields& fields : kCompanions)
    {
        FastPropertyName& name = names.*fields.name;
        if (!name.IsValid())
            name = MakeCompanionName(names.name, fields.suffix);
    }
}

int32_t ShaderPropertySheet::FindOrAddTexture(TextureNameSet& names)
{
    DropReusedTextureIds();
    const int32_t offset = GetPropertyOffset(names.name, kShaderPropertyTexture);
    return offset >= 0 ? offset : AddTextureWithDefaults(names, nullptr);
}

// Adds the record alone; companion vectors appear once something writes them. AddProperty needs no
// lookup of its own here, as the search above has shown the name to be absent.
int32_t ShaderPropertySheet::FindOrAddBareTexture(FastPropertyName name)
{
    DropReusedTextureIds();
    const int32_t found = GetPropertyOffset(name, kShaderPropertyTexture);
    if (found >= 0)
        return found;
    const int32_t index = AddProperty(name, kShaderPropertyTexture, 1);
    if (index < 0)
        return -1;
    const int32_t offset = ShaderPropertyDescriptor::Offset(GetDescriptor(index));
    WriteTexEnv(offset, kUnboundTexEnv);
    return offset;
}

// A null texture sets texel size and HDR decode back to neutral, so that the previous texture's
// values do not linger. Scale and offset belong to the property rather than to the texture and are
// left alone.
void ShaderPropertySheet::BindTextureAt(int32_t offset, TextureNameSet& names, const Texture* texture, TextureID id)
{
    TexEnv env = ReadTexEnv(offset);
    if (texture == nullptr)
    {
        env.SetTexture(0, 0, 0, 0, names.name);
        const Vector4f hdrDecode = NeutralHDRDecode();
        WriteBinding(offset, names, env, kNeutralTexelSize, &hdrDecode.x);
        return;
    }
    env.SetTexture(id, texture->GetDimension(), texture->GetVRUsage(), texture->GetBindTextureMS() ? 1 : 0, names.name);
    const float texelSize[4] = { texture->GetTexelSizeX(), texture->GetTexelSizeY(), static_cast<float>(texture->GetImageWidth()),
                                 static_cast<float>(texture->GetImageHeight()) };
    const Vector4f hdrDecode = GetTextureHDRDecodeValues(texture->GetUsageMode(), texture->GetActiveTextureColorSpace() != 0);
    WriteBinding(offset, names, env, texelSize, &hdrDecode.x);
}

// The record goes first: WriteCompanion may store a newly found index in it, and writing env
// afterwards would put the old index back.
void ShaderPropertySheet::WriteBinding(int32_t offset, TextureNameSet& names, const TexEnv& env, const float texelSize[4],
                                       const float hdrDecode[4])
{
    WriteTexEnv(offset, env);
    WriteCompanion(offset, names, kTexelSize, texelSize);
    WriteCompanion(offset, names, kHDRDecode, hdrDecode);
}

// An idOverride of 0 selects the texture's own id, and a null texture gives id 0 whatever the
// override. The check for a negative offset lets callers pass on the result of a failed add.
void ShaderPropertySheet::SetTextureAt(int32_t offset, TextureNameSet& names, Texture* texture, TextureID idOverride)
{
    if (offset < 0)
        return;
    // Must come before the new id is stored. Say the sheet was last checked at reuse count 5 and
    // id 12 was reused at 7, for the very texture being bound: without this step, a later check
    // from 5 would take the new binding for a stale one and unbind it.
    DropReusedTextureIds();
    const TextureID id = texture == nullptr ? 0 : idOverride != 0 ? idOverride : texture->GetTextureID();
    BindTextureAt(offset, names, texture, id);
}

void ShaderPropertySheet::SetRenderTextureAt(int32_t offset, TextureNameSet& names, RenderTexture* texture, int32_t subElement)
{
    if (offset < 0)
        return;
    DropReusedTextureIds();
    const TextureID id = texture == nullptr ? 0 : texture->GetTextureIDForSubElement(subElement);
    // A sub-element with id 0 is handled as no texture, so the companions become neutral instead
    // of describing something that is not bound.
    BindTextureAt(offset, names, id == 0 ? nullptr : texture, id);
}

void ShaderPropertySheet::SetTexture(TextureNameSet& names, Texture* texture)
{
    SetTextureAt(FindOrAddTexture(names), names, texture, 0);
}

void ShaderPropertySheet::SetTextureWithId(TextureNameSet& names, Texture* texture, TextureID idOverride)
{
    SetTextureAt(FindOrAddTexture(names), names, texture, idOverride);
}

void ShaderPropertySheet::SetRenderTexture(TextureNameSet& names, RenderTexture* texture, int32_t subElement)
{
    SetRenderTextureAt(FindOrAddTexture(names), names, texture, subElement);
}

// Each pair is snapped only when both of its values are close enough: scale (1.0000005, 1) becomes
// exactly (1, 1), while (1.0000005, 2) is stored as given.
void ShaderPropertySheet::SetScaleOffset(int32_t offset, TextureNameSet& names, float scaleX, float scaleY, float offsetX, float offsetY)
{
    if (offset < 0)
        return;
    DropReusedTextureIds();
    // Values a float round trip barely moved are stored exact, so that shaders can skip the transform.
    if (std::fabs(scaleX - 1.0f) <= kSnapTolerance && std::fabs(scaleY - 1.0f) <= kSnapTolerance)
        scaleX = scaleY = 1.0f;
    if (std::fabs(offsetX) <= kSnapTolerance && std::fabs(offsetY) <= kSnapTolerance)
        offsetX = offsetY = 0.0f;
    const float value[4] = { scaleX, scaleY, offsetX, offsetY };
    WriteCompanion(offset, names, kScaleOffset, value);
}

void ShaderPropertySheet::SetTextureWithScaleOffset(TextureNameSet& names, Texture* texture, const float scale[2], const float offset[2])
{
    const int32_t valueOffset = FindOrAddTexture(names);
    SetTextureAt(valueOffset, names, texture, 0);
    SetScaleOffset(valueOffset, names, scale[0], scale[1], offset[0], offset[1]);
}

void ShaderPropertySheet::SetTextureScaleOffset(TextureNameSet& names, const float scale[2], const float offset[2])
{
    SetScaleOffset(FindOrAddTexture(names), names, scale[0], scale[1], offset[0], offset[1]);
}

// Takes dimension, texel size and HDR decode from the caller's struct, with no Texture object
// involved. A null binding or a zero id unbinds the texture.
void ShaderPropertySheet::SetTextureWithParams(TextureNameSet& names, const TextureBinding* binding)
{
    const int32_t offset = FindOrAddTexture(names);
    if (offset < 0)
        return;
    if (binding == nullptr || binding->texture == 0)
    {
        BindTextureAt(offset, names, nullptr, 0);
        return;
    }
    TexEnv env = ReadTexEnv(offset);
    env.SetTexture(binding->texture, binding->dimension, binding->vrUsage, binding->multisampled == 1 ? 1 : 0, names.name);
    WriteBinding(offset, names, env, binding->texelSize, binding->hdrDecode);
}

// Binds an id as a plain 2D texture that is not multisampled. There is no Texture to ask for usage
// mode or colour space, so HDR decode is neutral.
void ShaderPropertySheet::SetTextureFromId(TextureNameSet& names, TextureID id, int32_t width, int32_t height, float texelWidth,
                                           float texelHeight)
{
    const int32_t offset = FindOrAddTexture(names);
    if (offset < 0)
        return;
    if (id == 0)
    {
        BindTextureAt(offset, names, nullptr, 0);
        return;
    }
    constexpr int32_t kDimension2D = 2;
    TexEnv env = ReadTexEnv(offset);
    env.SetTexture(id, kDimension2D, 0, 0, names.name);
    const float texelSize[4] = { texelWidth, texelHeight, static_cast<float>(width), static_cast<float>(height) };
    const Vector4f hdrDecode = NeutralHDRDecode();
    WriteBinding(offset, names, env, texelSize, &hdrDecode.x);
}

// Touches the record alone: companion vectors already in the sheet keep their last values, and a
// newly added texture gets none.
void ShaderPropertySheet::SetTextureRaw(FastPropertyName name, TextureID id, int32_t dimension, int32_t vrUsage)
{
    const int32_t offset = FindOrAddBareTexture(name);
    if (offset < 0)
        return;
    TexEnv env = ReadTexEnv(offset);
    env.SetTexture(id, dimension, vrUsage, 0, name);
    WriteTexEnv(offset, env);
}

// Adds no scale-offset vector: the bare record comes first, then binding writes texel size and HDR
// decode, forming those two names in the local set if needed.
void ShaderPropertySheet::SetBlockTexture(FastPropertyName name, Texture* texture)
{
    TextureNameSet names = BareNames(name);
    SetTextureAt(FindOrAddBareTexture(name), names, texture, 0);
}

void ShaderPropertySheet::SetBlockRenderTexture(FastPropertyName name, RenderTexture* texture, int32_t subElement)
{
    TextureNameSet names = BareNames(name);
    SetRenderTextureAt(FindOrAddBareTexture(name), names, texture, subElement);
}

// Replaces the whole record, companion indices included. Companion vectors are not rewritten, so
// those added along with a new texture stay neutral.
void ShaderPropertySheet::SetTexEnv(FastPropertyName name, const TexEnv& value)
{
    TextureNameSet names = BareNames(name);
    const int32_t offset = FindOrAddTexture(names);
    if (offset >= 0)
        WriteTexEnv(offset, value);
}

// Goes by name, because the same vector can have a different index in each sheet. A value already
// here is overwritten.
void ShaderPropertySheet::CopyVectorFrom(const ShaderPropertySheet& source, int32_t sourceIndex)
{
    const uint32_t sourceDescriptor = source.GetDescriptor(sourceIndex);
    const int32_t index = FindOrAddProperty(source.GetPropertyName(sourceIndex), kShaderPropertyVector, 1, 0);
    if (index < 0)
        return;
    // Raw: a colour is already stored in the space the source renders in.
    std::memcpy(GetWritableValue(ShaderPropertyDescriptor::Offset(GetDescriptor(index))),
                source.GetValueData() + ShaderPropertyDescriptor::Offset(sourceDescriptor), 4 * sizeof(float));
    SetDescriptorBits(index, sourceDescriptor & (ShaderPropertyDescriptor::kColor | ShaderPropertyDescriptor::kCompanion));
}

void ShaderPropertySheet::CopyTextureFrom(TextureNameSet& names, const ShaderPropertySheet& source)
{
    const int32_t sourceOffset = source.GetPropertyOffset(names.name, kShaderPropertyTexture);
    if (sourceOffset < 0)
    {
        LogFormat(kLogError, "Texture property (%s) cannot be copied from a sheet that does not hold it.", names.name.GetName());
        return;
    }
    const int32_t offset = FindOrAddTexture(names);
    if (offset < 0)
        return;
    const TexEnv from = source.ReadTexEnv(sourceOffset);
    TexEnv env = from;
    // The source is const and cannot drop reused ids itself, so such an id is copied as unbound.
    if (source.IsTextureIdReused(env.texture))
        env.texture = 0;
    // These indices count within the source's vector range. Clearing them makes the next
    // WriteCompanion find the vectors of this sheet by name.
    env.scaleOffsetIndex = env.texelSizeIndex = env.hdrDecodeIndex = -1;
    WriteTexEnv(offset, env);

    const int32_t sourceVectorBegin = source.GetTypeBegin(kShaderPropertyVector);
    const int32_t sourceVectorCount = source.GetTypeEnd(kShaderPropertyVector) - sourceVectorBegin;
    for (const CompanionFields& fields : kCompanions)
    {
        // Read from the untouched copy, as the indices in env were cleared above. An index of -1
        // has no vector to copy.
        const int32_t index = from.*fields.index;
        if (index >= 0 && index < sourceVectorCount)
            CopyVectorFrom(source, sourceVectorBegin + index);
    }
}

// Being const, it cannot unbind a reused id; it returns null instead, since that id may now stand
// for a different texture.
Texture* ShaderPropertySheet::GetTexture(FastPropertyName name) const
{
    const int32_t offset = GetPropertyOffset(name, kShaderPropertyTexture);
    if (offset < 0)
        return nullptr;
    const TextureID id = ReadTexEnv(offset).texture;
    return id == 0 || IsTextureIdReused(id) ? nullptr : Texture::FindByTextureID(id);
}

// Visits each array element, counting an array size of 0 as one. Elements lie sizeof(TexEnv) bytes
// apart, so the second element of an array at byte 64 is at 64 + sizeof(TexEnv). The visitor may
// rewrite a record but must not add properties, as the loop keeps using a descriptor it has
// already read.
template<typename Visit>
void ShaderPropertySheet::ForEachTextureId(Visit visit) const
{
    for (int32_t i = GetTypeBegin(kShaderPropertyTexture); i < GetTypeEnd(kShaderPropertyTexture); ++i)
    {
        const uint32_t descriptor = GetDescriptor(i);
        const int32_t count = std::max<int32_t>(1, ShaderPropertyDescriptor::ArraySize(descriptor));
        for (int32_t element = 0; element < count; ++element)
        {
            const int32_t offset = ShaderPropertyDescriptor::Offset(descriptor) + element * static_cast<int32_t>(sizeof(TexEnv));
            visit(offset, ReadTexEnv(offset).texture);
        }
    }
}

// Only the id is cleared; the dimension and the cached companion indices stay in the record.
template<typename Test>
void ShaderPropertySheet::UnbindTextureIdsWhere(Test test)
{
    ForEachTextureId([&](int32_t offset, TextureID held) {
        if (!test(held))
            return;
        TexEnv value = ReadTexEnv(offset);
        value.texture = 0;
        WriteTexEnv(offset, value);
    });
}

void ShaderPropertySheet::ClearTextureId(TextureID texture)
{
    UnbindTextureIdsWhere([&](TextureID held) { return held == texture; });
}

// Id 0 means unbound and is never counted as reused. When the counts are equal nothing was reused
// since the last check, and the allocator is not asked.
bool ShaderPropertySheet::IsTextureIdReused(TextureID texture) const
{
    const uint64_t currentAt = m_TextureIdsCurrentAt.load(std::memory_order_relaxed);
    const TextureIDAllocator& ids = GetTextureIDAllocator();
    return texture != 0 && currentAt != GetTextureIDReuseCount() && ids.WasReusedSince(texture, currentAt);
}

// Reports reused ids where DropReusedTextureIds would unbind them. The mark moves on only if every
// held id is current; moving it otherwise would hide the stale ones from later checks.
bool ShaderPropertySheet::CheckTextureIdsCurrent() const
{
    const uint64_t now = GetTextureIDReuseCount();
    bool current = true;
    ForEachTextureId([&](int32_t, TextureID held) { current = current && !IsTextureIdReused(held); });
    if (current)
        m_TextureIdsCurrentAt.store(now, std::memory_order_relaxed);
    return current;
}

void ShaderPropertySheet::DropReusedTextureIds()
{
    // Read before the scan, so a reuse that happens meanwhile leaves the counts different and
    // causes another check.
    const uint64_t now = GetTextureIDReuseCount();
    if (m_TextureIdsCurrentAt.load(std::memory_order_relaxed) == now)
        return;
    UnbindTextureIdsWhere([&](TextureID held) { return IsTextureIdReused(held); });
    // Stored last, because IsTextureIdReused compares with the old mark during the scan; setting
    // it earlier would make the ids look current.
    m_TextureIdsCurrentAt.store(now, std::memory_order_relaxed);
}
