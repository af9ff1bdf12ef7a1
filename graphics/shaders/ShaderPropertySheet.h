#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/TextureIDReuseCount.h"
#include "graphics/shaders/FastPropertyName.h"
#include "core/utilities/ThreadSharedObject.h"

class Matrix4x4f;
class RenderTexture;
class Texture;
struct DeclaredTextureDefault;
struct TexEnv;
struct TextureBinding;
struct TextureNameSet;

// Property type codes; callers pass them and lookups take them.
enum ShaderPropertyType : int32_t
{
    kShaderPropertyFloat = 0,
    kShaderPropertyInt = 1,
    kShaderPropertyVector = 2,
    kShaderPropertyMatrix = 3,
    kShaderPropertyTexture = 4,
    kShaderPropertyConstantBuffer = 5,
    kShaderPropertyBuffer = 6,
    kShaderPropertyTypeCount = 7,
};

// Bits of the `flags` argument of the setters.
enum ShaderPropertyFlags : uint32_t
{
    // The value is a colour given in gamma space.
    kShaderPropertyColor = 1 << 0,
    // The caller guarantees that the name is absent from its type's range.
    kShaderPropertyAppendWithoutLookup = 1 << 1,
    // Textures: the caller guarantees that the companion names are absent from the vector range.
    kShaderPropertyCompanionsAbsent = 1 << 2,
};

// One uint32 per property: value offset, array size and two flags.
namespace ShaderPropertyDescriptor
{
    constexpr uint32_t kOffsetMask = 0xFFFFF;
    constexpr int kArraySizeShift = 20;
    constexpr uint32_t kArraySizeMask = 0x3FF;
    constexpr int32_t kMaxArraySize = 1023;
    constexpr uint32_t kColor = 1u << 30;
    // The vector is a companion the sheet made for a texture property.
    constexpr uint32_t kCompanion = 1u << 31;

    constexpr uint32_t Make(uint32_t offset, uint32_t arraySize) { return offset | arraySize << kArraySizeShift; }
    constexpr int32_t Offset(uint32_t descriptor) { return static_cast<int32_t>(descriptor & kOffsetMask); }
    constexpr int32_t ArraySize(uint32_t descriptor) { return static_cast<int32_t>(descriptor >> kArraySizeShift & kArraySizeMask); }
}

// Bytes per element of a type; 0 for codes outside the known types.
int32_t GetShaderPropertyElementSize(int32_t type);

// The typed property store through which shader values reach the device: names
// and descriptors grouped by type, values packed in one byte buffer whose
// offsets never change until Clear. Reference counted; owners copy a shared
// sheet before writing it. Indices are positions in the name array; -1 = none.
class ShaderPropertySheet : public ThreadSharedObject<ShaderPropertySheet>
{
public:
    static constexpr int32_t kBoundaryCount = kShaderPropertyTypeCount + 1;
    // The largest value buffer the 20-bit offsets can address.
    static constexpr size_t kMaxValueBytes = ShaderPropertyDescriptor::kOffsetMask;

    explicit ShaderPropertySheet(MemLabelId label);
    ShaderPropertySheet(MemLabelId label, const ShaderPropertySheet& other);
    virtual ~ShaderPropertySheet();

    virtual bool HasDynamicEntries() const { return false; }

    // Lookup and growth.
    int32_t GetPropertyOffset(FastPropertyName name, int32_t type) const;
    int32_t FindPropertyIndex(FastPropertyName name, int32_t type) const;
    int32_t AddProperty(FastPropertyName name, int32_t type, int32_t arraySize);
    int32_t FindOrAddProperty(FastPropertyName name, int32_t type, int32_t arraySize, uint32_t flags);
    void Reserve(size_t count);
    void ReserveValueBytes(size_t bytes);

    // Stored values read back in the space they were set in (colours in gamma).
    float GetFloatAt(int32_t index) const;
    Vector4f GetVectorAt(int32_t index) const;
    // Writes the property at `index` as the setters write a found one (colours given in gamma).
    void SetFloatAt(int32_t index, float value);
    void SetIntAt(int32_t index, int32_t value);
    void SetVectorAt(int32_t index, const float value[4]);

    // Single values; each returns the property's index, -1 when it could not be added.
    int32_t SetFloat(FastPropertyName name, uint32_t flags, float value);
    int32_t SetInt(FastPropertyName name, int32_t value, uint32_t flags);
    int32_t SetVector(FastPropertyName name, const float value[4], uint32_t flags);
    int32_t SetMatrix(FastPropertyName name, const Matrix4x4f& value, uint32_t flags);
    int32_t SetBuffer(FastPropertyName name, int32_t bufferHandle, uint32_t flags);
    // Leaves the sheet unchanged (with a warning) when the device cannot bind the range.
    int32_t SetConstantBuffer(FastPropertyName name, int32_t bufferHandle, int32_t offset, int32_t size, uint32_t flags);
    // Replaces component 0-3 of a vector that starts from its current value, or
    // from `defaultValue` (given in gamma, like the value, for a colour) when absent.
    int32_t SetVectorComponent(FastPropertyName name, int32_t component, const float defaultValue[4], uint32_t flags, float value);

    // Arrays: sizes are fixed when a property is added (at most 1023 elements).
    int32_t SetArray(FastPropertyName name, int32_t type, const void* source, int32_t count, uint32_t flags);
    int32_t SetFloatArray(FastPropertyName name, const dynamic_array<float>& values, int32_t count);
    int32_t SetVectorArray(FastPropertyName name, const dynamic_array<Vector4f>& values, int32_t count);
    int32_t SetMatrixArray(FastPropertyName name, const dynamic_array<Matrix4x4f>& values, int32_t count);
    int32_t AddArray(FastPropertyName name, int32_t type, int32_t count);
    // Fills several arrays from records of `stride` bytes, one record per element.
    void SetArraysInterleaved(const FastPropertyName names[], const int32_t types[], int32_t propertyCount, const int32_t sourceOffsets[],
                              const uint8_t* source, int32_t stride, int32_t elementCount, uint32_t flags);
    int32_t GetFloatArraySize(FastPropertyName name) const;
    int32_t GetVectorArraySize(FastPropertyName name) const;
    int32_t GetMatrixArraySize(FastPropertyName name) const;
    dynamic_array<float> GetFloatArray(FastPropertyName name) const;
    dynamic_array<Vector4f> GetVectorArray(FastPropertyName name) const;
    dynamic_array<Matrix4x4f> GetMatrixArray(FastPropertyName name) const;

    // Whole sheet.
    void Clear(bool keepMemory);
    void CopyProperties(const ShaderPropertySheet& source);
    // Recomputes and stores both hashes; returns the content hash (0 when empty).
    int32_t ComputeHash();
    // Interpolates the floats and vectors of `from` towards `to` into this sheet.
    void Lerp(const ShaderPropertySheet& from, const ShaderPropertySheet& to, float t);

    // The flat block that carries a sheet through the device command stream.
    size_t GetFlatSize() const;
    void WriteFlat(void* destination) const;
    // Borrows the block's arrays (the block must outlive their use); false, with
    // an error and an empty sheet, when the block's size does not match its count
    // or a property's values do not lie inside the block's values.
    bool ReadFlat(const void* source, size_t size);

    // Raw layout, as pass application reads it.
    int32_t GetPropertyCount() const { return m_TypeBoundaries[kShaderPropertyTypeCount]; }
    int32_t GetTypeBegin(int32_t type) const { return m_TypeBoundaries[type]; }
    int32_t GetTypeEnd(int32_t type) const { return m_TypeBoundaries[type + 1]; }
    FastPropertyName GetPropertyName(int32_t index) const { return m_Names[index]; }
    uint32_t GetDescriptor(int32_t index) const { return m_Descriptors[index]; }
    const uint8_t* GetValueData() const { return m_ValueData.data(); }
    size_t GetValueDataSize() const { return m_ValueData.size(); }
    int32_t GetContentHash() const { return m_ContentHash; }
    int32_t GetLayoutHash() const { return m_LayoutHash; }
    // Changes, to a number never used before, whenever names, types, array
    // sizes or offsets change; sheets with one version share one layout.
    uint64_t GetLayoutVersion() const { return m_LayoutVersion; }
    uint8_t GetFlag() const { return m_Flag; }
    void SetFlag(uint8_t flag) { m_Flag = flag; }

    // Texture properties (ShaderPropertySheetTextures.cpp). A texture property
    // holds a TexEnv and owns up to three companion vectors named after it:
    // "_ST" (scale, offset), "_TexelSize" (1/w, 1/h, w, h) and "_HDR" (decode
    // values), written raw. Offsets are value offsets of the TexEnv; -1 when
    // the property could not be added. Name sets cache companion names they form.
    int32_t FindOrAddTexture(TextureNameSet& names);
    // Adds the property with its three companions, the texture default and
    // dimension the shader declares when given. Of the flags only
    // kShaderPropertyAppendWithoutLookup (for the texture) and
    // kShaderPropertyCompanionsAbsent count.
    int32_t AddTextureWithDefaults(TextureNameSet& names, const DeclaredTextureDefault* declared, uint32_t flags = 0);
    // Forms the companion names the set does not hold yet.
    static void FormCompanionNames(TextureNameSet& names);
    void SetTexture(TextureNameSet& names, Texture* texture);
    void SetTextureWithId(TextureNameSet& names, Texture* texture, TextureID idOverride);
    void SetRenderTexture(TextureNameSet& names, RenderTexture* texture, int32_t subElement);
    // Binds and refreshes the texel-size and HDR companions; scale/offset stays.
    void SetTextureAt(int32_t offset, TextureNameSet& names, Texture* texture, TextureID idOverride);
    void SetRenderTextureAt(int32_t offset, TextureNameSet& names, RenderTexture* texture, int32_t subElement);
    void SetTextureWithScaleOffset(TextureNameSet& names, Texture* texture, const float scale[2], const float offset[2]);
    void SetTextureScaleOffset(TextureNameSet& names, const float scale[2], const float offset[2]);
    // Scale within 1e-6 of (1, 1) becomes exactly (1, 1), offset within 1e-6 of (0, 0) exactly (0, 0).
    void SetScaleOffset(int32_t offset, TextureNameSet& names, float scaleX, float scaleY, float offsetX, float offsetY);
    // A null binding or texture 0 unbinds with neutral companions.
    void SetTextureWithParams(TextureNameSet& names, const TextureBinding* binding);
    void SetTextureFromId(TextureNameSet& names, TextureID id, int32_t width, int32_t height, float texelWidth, float texelHeight);
    // Binds without creating or writing companions.
    void SetTextureRaw(FastPropertyName name, TextureID id, int32_t dimension, int32_t vrUsage);
    // Per-draw blocks: texel-size and HDR companions on demand, never "_ST".
    void SetBlockTexture(FastPropertyName name, Texture* texture);
    void SetBlockRenderTexture(FastPropertyName name, RenderTexture* texture, int32_t subElement);
    // Overwrites the whole record, companion indices included.
    void SetTexEnv(FastPropertyName name, const TexEnv& value);
    // Copies the texture property and the companions the source has; companion
    // indices here are looked up again on the next write.
    void CopyTextureFrom(TextureNameSet& names, const ShaderPropertySheet& source);
    // Copies one vector with its colour and companion bits, raw.
    void CopyVectorFrom(const ShaderPropertySheet& source, int32_t sourceIndex);
    // The companion's index counted from the first vector property; forms the
    // companion's name from the suffix when companionName is -1.
    int32_t GetCompanionVector(FastPropertyName textureName, FastPropertyName companionName, const char* suffix, uint32_t flags = 0);
    // Null when the property is absent or holds texture 0.
    Texture* GetTexture(FastPropertyName name) const;
    // Unbinds a texture that is going away: every texture property holding the id gets texture 0.
    void ClearTextureId(TextureID texture);
    // Only the global sheet hears of a destroyed texture; others keep its id,
    // which the allocator hands to a new texture after its reuse delay. The
    // sheet notes the allocator's reuse count when its ids were last known to
    // name the textures bound: an id reused since then names another texture.
    // True when the sheet holds no such id; then the note moves to now (a
    // relaxed store, so sheets shared with drawing code may be asked).
    bool AreTextureIdsCurrent() const
    {
        return m_TextureIdsCurrentAt.load(std::memory_order_relaxed) == GetTextureIDReuseCount() || CheckTextureIdsCurrent();
    }
    // Unbinds every id reused since the note, then moves it to now. Texture
    // writers call it first, so the ids they store count as current.
    void DropReusedTextureIds();

protected:
    uint8_t* GetWritableValue(int32_t offset);
    // Grows the value buffer by `bytes` (exactly when short); -1 past the offset limit.
    int32_t AppendValueBytes(FastPropertyName name, size_t bytes);
    // Validates an add; logs and returns false when the property cannot be described.
    static bool CanDescribe(FastPropertyName name, int32_t type, int32_t arraySize);
    void NewLayoutVersion();

    int32_t m_TypeBoundaries[kBoundaryCount];
    dynamic_array<FastPropertyName> m_Names;
    dynamic_array<uint32_t> m_Descriptors;
    dynamic_array<uint8_t> m_ValueData;

private:
    int32_t SetValue(FastPropertyName name, int32_t type, const void* value, uint32_t flags);
    void SetDescriptorBits(int32_t index, uint32_t bits);
    TexEnv ReadTexEnv(int32_t offset) const;
    void WriteTexEnv(int32_t offset, const TexEnv& value);
    // Finds the texture property or adds it with an unbound record and no companions.
    int32_t FindOrAddBareTexture(FastPropertyName name);
    // Binds `texture` under `id` (null texture: unbinds) and refreshes texel size and HDR decode.
    void BindTextureAt(int32_t offset, TextureNameSet& names, const Texture* texture, TextureID id);
    // Stores the record, then its texel-size and HDR companions.
    void WriteBinding(int32_t offset, TextureNameSet& names, const TexEnv& env, const float texelSize[4], const float hdrDecode[4]);
    void WriteCompanion(int32_t offset, TextureNameSet& names, int32_t companion, const float value[4], uint32_t flags = 0);
    int32_t SetColorAwareValue(FastPropertyName name, int32_t type, const float* value, uint32_t flags);
    void WriteColorAwareValue(int32_t index, int32_t type, const float* value);
    int32_t GetArraySize(FastPropertyName name, int32_t type) const;
    bool IsTextureIdReused(TextureID texture) const;
    // AreTextureIdsCurrent once some id was reused since the note.
    bool CheckTextureIdsCurrent() const;
    // Calls `visit`(offset, id) for every element of every texture property.
    template<typename Visit>
    void ForEachTextureId(Visit visit) const;
    // Gives texture 0 to every texture element whose id passes `test`.
    template<typename Test>
    void UnbindTextureIdsWhere(Test test);
    void ReleaseBorrowedStorage();
    // Clear without a new layout number.
    void ClearProperties(bool keepMemory);

    int32_t m_ContentHash;
    int32_t m_LayoutHash;
    uint64_t m_LayoutVersion;
    // The texture-id reuse count at which the held ids were last current.
    mutable std::atomic<uint64_t> m_TextureIdsCurrentAt;
    uint8_t m_Flag;
};
