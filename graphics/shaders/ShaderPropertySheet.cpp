/*
 * Stores named shader values as parallel name and descriptor arrays, grouped into one run per
 * type, plus a byte buffer that the descriptors point into by offset. Setters find or add a
 * property, then write through GetWritableValue, which first copies values still wrapped from a
 * flat block. WriteFlat lays a sheet out as one block and ReadFlat wraps such a block in place, so
 * the block has to outlive that use. Adding a property or clearing takes a new layout number,
 * while a copy or a repeated read of one layout shares it. ComputeHash must run after value
 * changes for the stored hashes to follow.
 */
#include "graphics/shaders/ShaderPropertySheet.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <xxhash.h>

#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/ColorSpaceConversion.h"

namespace
{
    // One block move instead of a swap per later element: adding thousands of
    // textures spent most of its time swapping the properties after their companion vectors.
    template<class T>
    void InsertAt(dynamic_array<T>& array, size_t index, T value)
    {
        // The tail is shifted with memmove, which is only defined for trivially copyable types.
        static_assert(std::is_trivially_copyable_v<T>, "moved as bytes");
        // The push only makes room for one more element. With 5 elements and index 2, the size
        // becomes 6, elements 2 to 4 move to 3 to 5, and slot 2 takes the value. An index at the
        // old end moves zero bytes.
        array.push_back(value);
        T* data = array.data();
        std::memmove(static_cast<void*>(data + index + 1), data + index, (array.size() - 1 - index) * sizeof(T));
        data[index] = value;
    }

    constexpr uint32_t kHashSeed = 0x8F37154B;
    // Bytes of one array element, indexed by property type. Setters copy exactly this many bytes
    // per element, so an entry has to match the stored form of its type; a constant buffer, for
    // example, is three 32-bit integers, 12 bytes.
    constexpr int32_t kElementSizes[kShaderPropertyTypeCount] = { 4, 4, 16, 64, 36, 12, 4 };
    // Boundaries and the two hashes around the arrays of a flat block.
    constexpr size_t kFlatFixedBytes = ShaderPropertySheet::kBoundaryCount * sizeof(int32_t) + 2 * sizeof(int32_t);

    // Numbers start at 1, which leaves 0 free to mean "no match" in RememberedLayoutVersion.
    // Relaxed order is enough because only the uniqueness of the number counts; it publishes no
    // other data.
    uint64_t TakeLayoutVersion()
    {
        static std::atomic<uint64_t> s_LastLayoutVersion{0};
        return s_LastLayoutVersion.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    // The layout of the last flat block this thread read and the number it got.
    // Fixed storage keeps the thread-local free of a destructor (no access
    // wrapper); a larger layout is not remembered.
    constexpr size_t kMaxRememberedLayoutBytes = 4096;
    // One entry per thread, so reading it needs no lock. The byte array holds the front of a flat
    // block exactly as it lay there: boundaries, names, then descriptors.
    struct LastFlatLayout
    {
        uint8_t boundariesNamesAndDescriptors[kMaxRememberedLayoutBytes] = {};
        size_t layoutBytes = 0;
        size_t valueBytes = 0;
        uint64_t version = 0;
    };
    constinit thread_local LastFlatLayout t_LastFlatLayout;

    // Blocks read off the command stream carry one layout draw after draw; a
    // number of its own for each would make every value stream built from them
    // a first build. A block whose boundaries, names, descriptors and value size
    // match the thread's last read takes that read's number (0: no match).
    uint64_t RememberedLayoutVersion(const void* source, size_t layoutBytes, size_t valueBytes)
    {
        const LastFlatLayout& last = t_LastFlatLayout;
        // The sizes are compared first, which also keeps memcmp inside the fixed array, since a
        // layout over 4096 bytes is never stored. The value size has to match too: the same
        // descriptors over a shorter value area could point past its end.
        if (last.version != 0 && last.valueBytes == valueBytes && last.layoutBytes == layoutBytes
            && std::memcmp(last.boundariesNamesAndDescriptors, source, layoutBytes) == 0)
            return last.version;
        return 0;
    }

    // A new number for a layout that was checked, remembered as the thread's last.
    uint64_t RememberNewLayout(const void* source, size_t layoutBytes, size_t valueBytes)
    {
        LastFlatLayout& last = t_LastFlatLayout;
        const uint64_t fresh = TakeLayoutVersion();
        // A layout too large to store still gets its number, and the entry remembered before it
        // stays valid. Reading that large layout again yields another new number.
        if (layoutBytes > kMaxRememberedLayoutBytes)
            return fresh;
        std::memcpy(last.boundariesNamesAndDescriptors, source, layoutBytes);
        last.layoutBytes = layoutBytes;
        last.valueBytes = valueBytes;
        last.version = fresh;
        return fresh;
    }

    bool IsKnownType(int32_t type)
    {
        return type >= 0 && type < kShaderPropertyTypeCount;
    }

    // The first property whose values do not lie inside `valueBytes`; -1 when every one does.
    int32_t FindPropertyOutsideValues(const int32_t boundaries[], const uint32_t* descriptors, size_t valueBytes)
    {
        for (int32_t type = 0; type < kShaderPropertyTypeCount; ++type)
        {
            for (int32_t index = boundaries[type]; index < boundaries[type + 1]; ++index)
            {
                // Only the offset and element count are taken from the descriptor; the element
                // size comes from the run the property lies in.
                const uint32_t descriptor = descriptors[index];
                const size_t elements = static_cast<size_t>(std::max(1, ShaderPropertyDescriptor::ArraySize(descriptor)));
                const size_t offset = static_cast<size_t>(ShaderPropertyDescriptor::Offset(descriptor));
                // Testing the offset first keeps the subtraction from wrapping. With 20 value
                // bytes, a 16-byte vector at offset 16 fails because 16 exceeds the remaining 4,
                // while one at offset 4 just fits.
                if (offset > valueBytes || elements * kElementSizes[type] > valueBytes - offset)
                    return index;
            }
        }
        return -1;
    }

    // Callers pass at most 3, so the fourth component of a colour keeps its value.
    void ConvertGammaToLinear(float* values, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            values[i] = GammaToLinearSpace(values[i]);
    }

    void ConvertLinearToGamma(float* values, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            values[i] = LinearToGammaSpace(values[i]);
    }

    // Shortens an oversized array with a warning instead of refusing it, so its leading elements
    // still arrive.
    int32_t CapToMaximumArraySize(FastPropertyName name, int32_t count)
    {
        if (count <= ShaderPropertyDescriptor::kMaxArraySize)
            return count;
        LogFormat(kLogScriptingWarning, "Property (%s) exceeds maximum allowed array size (%d). Cap to (%d).", name.GetName(), count,
                  ShaderPropertyDescriptor::kMaxArraySize);
        return ShaderPropertyDescriptor::kMaxArraySize;
    }

    // A count of 10 for an array of 4 becomes 4. Zero and negative counts pass through unchanged,
    // and SetArray then refuses them, as it does the 0 that an empty array produces.
    int32_t ClampToSize(int32_t count, size_t size)
    {
        return count > 0 && static_cast<size_t>(count) > size ? static_cast<int32_t>(size) : count;
    }

    // Returns the values as stored, without turning colours back from linear, and an empty array
    // when the property is missing. `T` has to be as large as the type's element size, or the
    // copied byte count would not fit the data.
    template<typename T>
    dynamic_array<T> CopyArrayValues(const ShaderPropertySheet& sheet, FastPropertyName name, int32_t type)
    {
        dynamic_array<T> values(MemLabelId::DynamicArray);
        const int32_t index = sheet.FindPropertyIndex(name, type);
        if (index < 0)
            return values;
        const uint32_t descriptor = sheet.GetDescriptor(index);
        values.resize(ShaderPropertyDescriptor::ArraySize(descriptor), true);
        std::memcpy(static_cast<void*>(values.data()), sheet.GetValueData() + ShaderPropertyDescriptor::Offset(descriptor), values.size() * sizeof(T));
        return values;
    }
}

// Returns 0 for an unknown type, so the table is never indexed outside its range.
int32_t GetShaderPropertyElementSize(int32_t type)
{
    return IsKnownType(type) ? kElementSizes[type] : 0;
}

ShaderPropertySheet::ShaderPropertySheet(MemLabelId label)
    : ThreadSharedObject(label)
    , m_TypeBoundaries{}
    , m_Names(label)
    , m_Descriptors(label)
    , m_ValueData(label)
    , m_ContentHash(0)
    , m_LayoutHash(0)
    , m_LayoutVersion(0)
    , m_TextureIdsCurrentAt(GetTextureIDReuseCount())
    , m_Flag(1)
{
    // Even an empty sheet gets a number of its own.
    NewLayoutVersion();
}

void ShaderPropertySheet::NewLayoutVersion() { m_LayoutVersion = TakeLayoutVersion(); }

// Starts from an empty sheet, since CopyProperties releases and refills existing members. The
// layout number taken there is replaced by the source's.
ShaderPropertySheet::ShaderPropertySheet(MemLabelId label, const ShaderPropertySheet& other)
    : ShaderPropertySheet(label)
{
    CopyProperties(other);
}

ShaderPropertySheet::~ShaderPropertySheet() = default;

int32_t ShaderPropertySheet::FindPropertyIndex(FastPropertyName name, int32_t type) const
{
    // The type indexes the boundaries on the next lines, so an unknown one is refused first.
    if (!IsKnownType(type))
        return -1;
    // Only the run of that type is searched, so one name can exist once as a float and once as a
    // vector. If a name occurs twice within a run, the earlier entry answers.
    for (int32_t i = m_TypeBoundaries[type]; i < m_TypeBoundaries[type + 1]; ++i)
    {
        if (m_Names[i] == name)
            return i;
    }
    return -1;
}

int32_t ShaderPropertySheet::GetPropertyOffset(FastPropertyName name, int32_t type) const
{
    const int32_t index = FindPropertyIndex(name, type);
    return index < 0 ? -1 : ShaderPropertyDescriptor::Offset(m_Descriptors[index]);
}

// Runs before AddProperty changes anything, so a refused property leaves the sheet as it was. The
// lower bound of 1 also means that no property without values is added.
bool ShaderPropertySheet::CanDescribe(FastPropertyName name, int32_t type, int32_t arraySize)
{
    if (!IsKnownType(type))
    {
        LogFormat(kLogError, "Property (%s) has an unknown property type (%d).", name.GetName(), type);
        return false;
    }
    if (arraySize < 1 || arraySize > ShaderPropertyDescriptor::kMaxArraySize)
    {
        LogFormat(kLogError, "Property (%s) has an array size (%d) outside 1 to %d.", name.GetName(), arraySize,
                  ShaderPropertyDescriptor::kMaxArraySize);
        return false;
    }
    return true;
}

int32_t ShaderPropertySheet::AppendValueBytes(FastPropertyName name, size_t bytes)
{
    const size_t offset = m_ValueData.size();
    // The limit is checked before the buffer grows, which keeps an accepted offset within
    // kMaxValueBytes. On failure nothing has been added.
    if (offset + bytes > kMaxValueBytes)
    {
        LogFormat(kLogError, "Property (%s) does not fit into the property sheet: its values would end at byte %zu, past %zu.",
                  name.GetName(), offset + bytes, kMaxValueBytes);
        return -1;
    }
    // The new bytes are not initialised; whoever adds the property has to write them. Growth may
    // move the buffer, so pointers into it do not survive this call.
    m_ValueData.resize_uninitialized(offset + bytes, true);
    return static_cast<int32_t>(offset);
}

int32_t ShaderPropertySheet::AddProperty(FastPropertyName name, int32_t type, int32_t arraySize)
{
    if (!CanDescribe(name, type, arraySize))
        return -1;
    // Value bytes go to the end of the buffer whatever the type, so offsets handed out earlier
    // stay right even though property indices can shift.
    const int32_t offset = AppendValueBytes(name, static_cast<size_t>(arraySize) * kElementSizes[type]);
    if (offset < 0)
        return -1;
    // The new property goes to the end of its type's run, and the start of each later run moves up
    // by one. With boundaries 0, 2, 2, 5, adding to the first type gives index 2 and boundaries 0,
    // 3, 3, 6. Indices held for properties of later types are off by one afterwards and must be
    // looked up again.
    const int32_t index = m_TypeBoundaries[type + 1];
    for (int32_t t = type + 1; t < kBoundaryCount; ++t)
        ++m_TypeBoundaries[t];
    InsertAt(m_Names, size_t(index), name);
    InsertAt(m_Descriptors, size_t(index), ShaderPropertyDescriptor::Make(offset, arraySize));
    NewLayoutVersion();
    return index;
}

int32_t ShaderPropertySheet::FindOrAddProperty(FastPropertyName name, int32_t type, int32_t arraySize, uint32_t flags)
{
    // The append flag saves the search when the caller knows the name is new. Used on a name that
    // exists, it adds a second entry that FindPropertyIndex does not reach, as the older one comes
    // first. For a property found here, `arraySize` has no effect, so callers with arrays compare
    // the descriptor's size themselves.
    int32_t index = (flags & kShaderPropertyAppendWithoutLookup) != 0 ? -1 : FindPropertyIndex(name, type);
    if (index < 0)
        index = AddProperty(name, type, arraySize);
    // The colour bit is only ever added here. A later write without the flag still treats the
    // property as a colour.
    if (index >= 0 && (flags & kShaderPropertyColor) != 0)
        SetDescriptorBits(index, ShaderPropertyDescriptor::kColor);
    return index;
}

void ShaderPropertySheet::SetDescriptorBits(int32_t index, uint32_t bits)
{
    // Leaving early when the bits are already set avoids copying borrowed descriptors for nothing.
    if ((m_Descriptors[index] & bits) == bits)
        return;
    // Growth has copied borrowed descriptors; a found one may still lie in a flat block.
    if (!m_Descriptors.owns_data())
        m_Descriptors.SetCapacity(m_Descriptors.size());
    m_Descriptors[index] |= bits;
}

void ShaderPropertySheet::Reserve(size_t count)
{
    // Compared with the capacity, so a smaller request never shrinks the array.
    if (count > m_Names.capacity())
        m_Names.Reserve(count, true);
    if (count > m_Descriptors.capacity())
        m_Descriptors.Reserve(count, true);
}

void ShaderPropertySheet::ReserveValueBytes(size_t bytes)
{
    if (bytes > m_ValueData.capacity())
        m_ValueData.Reserve(bytes, true);
}

uint8_t* ShaderPropertySheet::GetWritableValue(int32_t offset)
{
    // Values wrapped from a flat block are copied into storage of the sheet's own before the first
    // write, so the block keeps its bytes. The returned pointer lasts only until the buffer grows
    // or is released, so fetch it after the last property has been added.
    if (!m_ValueData.owns_data())
        m_ValueData.SetCapacity(m_ValueData.size());
    return m_ValueData.data() + offset;
}

// Undoes the conversion WriteColorAwareValue made, so the caller gets back the gamma value it set.
// Both directions ask for the colour space at the time of the call.
float ShaderPropertySheet::GetFloatAt(int32_t index) const
{
    const uint32_t descriptor = m_Descriptors[index];
    float value;
    std::memcpy(&value, m_ValueData.data() + ShaderPropertyDescriptor::Offset(descriptor), sizeof(value));
    if ((descriptor & ShaderPropertyDescriptor::kColor) != 0 && IsLinearColorSpaceActive())
        value = LinearToGammaSpace(value);
    return value;
}

Vector4f ShaderPropertySheet::GetVectorAt(int32_t index) const
{
    const uint32_t descriptor = m_Descriptors[index];
    Vector4f value;
    std::memcpy(&value, m_ValueData.data() + ShaderPropertyDescriptor::Offset(descriptor), sizeof(value));
    // Three components are converted; w is returned as stored.
    if ((descriptor & ShaderPropertyDescriptor::kColor) != 0 && IsLinearColorSpaceActive())
        ConvertLinearToGamma(&value.x, 3);
    return value;
}

int32_t ShaderPropertySheet::SetValue(FastPropertyName name, int32_t type, const void* value, uint32_t flags)
{
    const int32_t index = FindOrAddProperty(name, type, 1, flags);
    // Reads as many bytes from `value` as one element of the type has. On a property that is an
    // array, only the first element is written.
    if (index >= 0)
        std::memcpy(GetWritableValue(ShaderPropertyDescriptor::Offset(m_Descriptors[index])), value, kElementSizes[type]);
    return index;
}

// Floats and vectors: x, y and z of a colour are stored linear while the project renders linear.
int32_t ShaderPropertySheet::SetColorAwareValue(FastPropertyName name, int32_t type, const float* value, uint32_t flags)
{
    // The property must be found or added first, because that step sets the colour bit that
    // WriteColorAwareValue reads to decide on the conversion.
    const int32_t index = FindOrAddProperty(name, type, 1, flags);
    if (index >= 0)
        WriteColorAwareValue(index, type, value);
    return index;
}

void ShaderPropertySheet::WriteColorAwareValue(int32_t index, int32_t type, const float* value)
{
    // Yields 1 for a float and 4 for a vector. The local buffer holds four floats, so types with
    // larger elements must not come through here.
    const int32_t count = kElementSizes[type] / static_cast<int32_t>(sizeof(float));
    float stored[4];
    std::copy(value, value + count, stored);
    // A lone float colour converts its one value and a vector its first three. The work is done on
    // the copy, so the caller's input stays untouched.
    if ((m_Descriptors[index] & ShaderPropertyDescriptor::kColor) != 0 && IsLinearColorSpaceActive())
        ConvertGammaToLinear(stored, std::min(count, 3));
    std::memcpy(GetWritableValue(ShaderPropertyDescriptor::Offset(m_Descriptors[index])), stored, count * sizeof(float));
}

// The index must come from the sheet's current layout and lie in the float run. Whether the value
// is converted depends on the colour bit the property already has.
void ShaderPropertySheet::SetFloatAt(int32_t index, float value)
{
    WriteColorAwareValue(index, kShaderPropertyFloat, &value);
}

void ShaderPropertySheet::SetIntAt(int32_t index, int32_t value)
{
    // Writes the integer as it is, with no colour handling.
    std::memcpy(GetWritableValue(ShaderPropertyDescriptor::Offset(m_Descriptors[index])), &value, sizeof(value));
}

void ShaderPropertySheet::SetVectorAt(int32_t index, const float value[4])
{
    WriteColorAwareValue(index, kShaderPropertyVector, value);
}

int32_t ShaderPropertySheet::SetFloat(FastPropertyName name, uint32_t flags, float value)
{
    return SetColorAwareValue(name, kShaderPropertyFloat, &value, flags);
}

int32_t ShaderPropertySheet::SetInt(FastPropertyName name, int32_t value, uint32_t flags)
{
    return SetValue(name, kShaderPropertyInt, &value, flags);
}

int32_t ShaderPropertySheet::SetVector(FastPropertyName name, const float value[4], uint32_t flags)
{
    return SetColorAwareValue(name, kShaderPropertyVector, value, flags);
}

int32_t ShaderPropertySheet::SetMatrix(FastPropertyName name, const Matrix4x4f& value, uint32_t flags)
{
    return SetValue(name, kShaderPropertyMatrix, value.m_Data, flags);
}

int32_t ShaderPropertySheet::SetBuffer(FastPropertyName name, int32_t bufferHandle, uint32_t flags)
{
    return SetValue(name, kShaderPropertyBuffer, &bufferHandle, flags);
}

int32_t ShaderPropertySheet::SetConstantBuffer(FastPropertyName name, int32_t bufferHandle, int32_t offset, int32_t size, uint32_t flags)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Each refusal happens before the sheet is touched, so an earlier binding of that name stays
    // in place.
    if (!caps.hasConstantBuffers)
    {
        LogFormat(kLogScriptingWarning, "SetConstantBuffer: The current renderer does not support constant buffers. This call will have no effect.");
        return -1;
    }
    // Offset 0 is accepted on a device with constant buffers even when it reports an alignment of
    // 0, which here means that other offsets cannot be bound.
    if (offset != 0)
    {
        const int32_t alignment = caps.minConstantBufferOffsetAlignment;
        if (alignment == 0)
        {
            LogFormat(kLogScriptingWarning,
                      "SetConstantBuffer: The current renderer does not support binding constant buffers with non-zero offset. This call will have no effect.");
            return -1;
        }
        // The alignment is a power of two.
        if ((offset & (alignment - 1)) != 0)
        {
            // With an alignment of 256, offset 512 passes because 512 & 255 is 0, while 300 leaves
            // 44 and is refused.
            LogFormat(kLogScriptingWarning,
                      "SetConstantBuffer: The offset must be a multiple of SystemInfo.minConstantBufferOffsetAlignment. This call will have no effect.");
            return -1;
        }
    }
    // This order of handle, offset and size is the stored form; constant buffer lookups test the
    // first integer to see whether anything is bound.
    const int32_t binding[3] = { bufferHandle, offset, size };
    return SetValue(name, kShaderPropertyConstantBuffer, binding, flags);
}

int32_t ShaderPropertySheet::SetVectorComponent(FastPropertyName name, int32_t component, const float defaultValue[4], uint32_t flags, float value)
{
    if (component < 0 || component > 3)
    {
        LogFormat(kLogError, "Property (%s): vector component %d does not exist.", name.GetName(), component);
        return -1;
    }
    const bool linear = IsLinearColorSpaceActive();
    float vector[4];
    // The existing vector is read as stored, already linear if it is a colour, so the components
    // that are not being set must not be converted again.
    const int32_t existing = FindPropertyIndex(name, kShaderPropertyVector);
    if (existing >= 0)
        std::memcpy(vector, m_ValueData.data() + ShaderPropertyDescriptor::Offset(m_Descriptors[existing]), sizeof(vector));
    else
    {
        // A colour's default is gamma like any colour, so it is stored linear whichever component is set.
        std::copy(defaultValue, defaultValue + 4, vector);
        if ((flags & kShaderPropertyColor) != 0 && linear)
            ConvertGammaToLinear(vector, 3);
    }
    // The vector was copied to a local before this call, as adding a property can move the value
    // buffer.
    const int32_t index = FindOrAddProperty(name, kShaderPropertyVector, 1, flags);
    if (index < 0)
        return -1;
    // Component 3 is never converted, and the others only for a colour in linear rendering. The
    // descriptor decides rather than the flags, so a property that was marked a colour earlier is
    // converted even when this call does not say so.
    if (component != 3 && (m_Descriptors[index] & ShaderPropertyDescriptor::kColor) != 0 && linear)
        value = GammaToLinearSpace(value);
    vector[component] = value;
    std::memcpy(GetWritableValue(ShaderPropertyDescriptor::Offset(m_Descriptors[index])), vector, sizeof(vector));
    return index;
}

int32_t ShaderPropertySheet::SetArray(FastPropertyName name, int32_t type, const void* source, int32_t count, uint32_t flags)
{
    if (count <= 0)
        return -1;
    if (type == kShaderPropertyTexture)
        DropReusedTextureIds();
    // Capping comes before the lookup so that a new property is created with a size its descriptor
    // can hold.
    count = CapToMaximumArraySize(name, count);
    const int32_t index = FindOrAddProperty(name, type, count, flags);
    if (index < 0)
        return -1;
    const uint32_t descriptor = m_Descriptors[index];
    const int32_t previousSize = ShaderPropertyDescriptor::ArraySize(descriptor);
    // An array keeps the size it was created with. Setting 6 elements on one of 4 writes the first
    // 4 with a warning; setting 2 writes those, and elements 2 and 3 keep their old values while
    // the reported size stays 4.
    if (previousSize < count)
    {
        LogFormat(kLogScriptingWarning,
                  "Property (%s) exceeds previous array size (%d vs %d). Cap to previous size. Restart Zeroza to recreate the arrays.",
                  name.GetName(), count, previousSize);
        count = previousSize;
    }
    // The multiplication binds before the mask. Each entry of kElementSizes is a multiple of four,
    // so the mask takes nothing off.
    const size_t bytes = static_cast<size_t>(count) * kElementSizes[type] & ~size_t(3);
    uint8_t* destination = GetWritableValue(ShaderPropertyDescriptor::Offset(descriptor));
    // A null source clears the elements covered by the count.
    if (source != nullptr)
        std::memcpy(destination, source, bytes);
    else
        std::memset(destination, 0, bytes);
    return index;
}

// The count never reaches past the array handed in.
int32_t ShaderPropertySheet::SetFloatArray(FastPropertyName name, const dynamic_array<float>& values, int32_t count)
{
    return SetArray(name, kShaderPropertyFloat, values.data(), ClampToSize(count, values.size()), 0);
}

int32_t ShaderPropertySheet::SetVectorArray(FastPropertyName name, const dynamic_array<Vector4f>& values, int32_t count)
{
    return SetArray(name, kShaderPropertyVector, values.data(), ClampToSize(count, values.size()), 0);
}

int32_t ShaderPropertySheet::SetMatrixArray(FastPropertyName name, const dynamic_array<Matrix4x4f>& values, int32_t count)
{
    return SetArray(name, kShaderPropertyMatrix, values.data(), ClampToSize(count, values.size()), 0);
}

// Makes room without writing values: the bytes of a new array are unset until the caller fills
// them. An array that already exists is returned whatever its size, so `count` may differ from
// what the sheet holds.
int32_t ShaderPropertySheet::AddArray(FastPropertyName name, int32_t type, int32_t count)
{
    if (count <= 0)
        return -1;
    const int32_t existing = FindPropertyIndex(name, type);
    if (existing >= 0)
        return existing;
    return AddProperty(name, type, CapToMaximumArraySize(name, count));
}

// Splits records of several properties into one array per property. Element j of a property is
// read at j * stride plus its source offset and written at its value offset plus j times its
// element size. With a stride of 20 and a vector at source offset 4, element 2 is read from byte
// 44 and goes 32 bytes into the vector's array.
void ShaderPropertySheet::SetArraysInterleaved(const FastPropertyName names[], const int32_t types[], int32_t propertyCount,
                                               const int32_t sourceOffsets[], const uint8_t* source, int32_t stride,
                                               int32_t elementCount, uint32_t flags)
{
    if (elementCount <= 0 || propertyCount <= 0)
        return;
    if (std::find(types, types + propertyCount, static_cast<int32_t>(kShaderPropertyTexture)) != types + propertyCount)
        DropReusedTextureIds();
    struct Target
    {
        int32_t valueOffset;
        int32_t sourceOffset;
        int32_t elementSize;
    };
    dynamic_array<Target> targets(MemLabelId::TempAlloc);
    targets.reserve(propertyCount);
    for (int32_t i = 0; i < propertyCount; ++i)
    {
        // A count above the maximum is not capped as in SetArray; AddProperty refuses it, and that
        // property is left out while the others go on.
        const int32_t index = FindOrAddProperty(names[i], types[i], elementCount, flags);
        if (index < 0)
            continue;
        const uint32_t descriptor = m_Descriptors[index];
        const int32_t arraySize = ShaderPropertyDescriptor::ArraySize(descriptor);
        // An array that is too small is skipped whole, whereas SetArray would fill the part that
        // fits.
        if (arraySize < elementCount)
        {
            LogFormat(kLogScriptingWarning,
                      "Property (%s) exceeds previous array size (%d vs %d). Skipping property. Restart Zeroza to recreate the arrays.",
                      names[i].GetName(), elementCount, arraySize);
            continue;
        }
        // Keeps an offset rather than a pointer, since offsets survive growth of the buffer. An
        // index of 0 or more also proves that the type is known, so the size table can be read.
        targets.push_back({ ShaderPropertyDescriptor::Offset(descriptor), sourceOffsets[i], kElementSizes[types[i]] });
    }
    if (targets.empty())
        return;
    // Destinations are resolved only now: adding a later property may have moved the value buffer.
    uint8_t* values = GetWritableValue(0);
    for (int32_t j = 0; j < elementCount; ++j)
    {
        const uint8_t* record = source + static_cast<ptrdiff_t>(j) * stride;
        for (const Target& target : targets)
            std::memcpy(values + target.valueOffset + j * target.elementSize, record + target.sourceOffset, target.elementSize);
    }
}

// Returns 0 for a missing property, which differs from any present one because added properties
// have at least one element.
int32_t ShaderPropertySheet::GetArraySize(FastPropertyName name, int32_t type) const
{
    const int32_t index = FindPropertyIndex(name, type);
    return index < 0 ? 0 : ShaderPropertyDescriptor::ArraySize(m_Descriptors[index]);
}

int32_t ShaderPropertySheet::GetFloatArraySize(FastPropertyName name) const
{
    return GetArraySize(name, kShaderPropertyFloat);
}

int32_t ShaderPropertySheet::GetVectorArraySize(FastPropertyName name) const
{
    return GetArraySize(name, kShaderPropertyVector);
}

int32_t ShaderPropertySheet::GetMatrixArraySize(FastPropertyName name) const
{
    return GetArraySize(name, kShaderPropertyMatrix);
}

dynamic_array<float> ShaderPropertySheet::GetFloatArray(FastPropertyName name) const
{
    return CopyArrayValues<float>(*this, name, kShaderPropertyFloat);
}

dynamic_array<Vector4f> ShaderPropertySheet::GetVectorArray(FastPropertyName name) const
{
    return CopyArrayValues<Vector4f>(*this, name, kShaderPropertyVector);
}

dynamic_array<Matrix4x4f> ShaderPropertySheet::GetMatrixArray(FastPropertyName name) const
{
    return CopyArrayValues<Matrix4x4f>(*this, name, kShaderPropertyMatrix);
}

// Storage wrapped from a flat block is never written: it is dropped before the arrays are refilled in place.
void ShaderPropertySheet::ReleaseBorrowedStorage()
{
    // Each array is tested by itself, as a write can make one of them the sheet's own while the
    // rest still wrap the block. Changing a float in a sheet just read from a block, for instance,
    // copies only the values.
    if (!m_Names.owns_data())
        m_Names.clear_dealloc();
    if (!m_Descriptors.owns_data())
        m_Descriptors.clear_dealloc();
    if (!m_ValueData.owns_data())
        m_ValueData.clear_dealloc();
}

void ShaderPropertySheet::Clear(bool keepMemory)
{
    // The new number is taken even if the sheet was already empty. ReadFlat calls ClearProperties
    // directly because it may reuse an earlier number.
    ClearProperties(keepMemory);
    NewLayoutVersion();
}

void ShaderPropertySheet::ClearProperties(bool keepMemory)
{
    // An empty sheet holds no texture ids, so it counts as current from this moment.
    m_TextureIdsCurrentAt.store(GetTextureIDReuseCount(), std::memory_order_relaxed);
    std::fill(m_TypeBoundaries, m_TypeBoundaries + kBoundaryCount, 0);
    if (keepMemory)
    {
        // Borrowed arrays have to go first: a plain clear could leave them on the flat block, and
        // refilling would write into it. Only memory that the sheet owns is kept.
        ReleaseBorrowedStorage();
        m_Names.clear();
        m_Descriptors.clear();
        m_ValueData.clear();
    }
    else
    {
        m_Names.clear_dealloc();
        m_Descriptors.clear_dealloc();
        m_ValueData.clear_dealloc();
    }
    // Zero is also what ComputeHash gives for a sheet without properties.
    m_ContentHash = 0;
    m_LayoutHash = 0;
}

void ShaderPropertySheet::CopyProperties(const ShaderPropertySheet& source)
{
    // Copying onto itself would otherwise drop borrowed arrays on the next line and then read from
    // them.
    if (&source == this)
        return;
    ReleaseBorrowedStorage();
    std::copy(source.m_TypeBoundaries, source.m_TypeBoundaries + kBoundaryCount, m_TypeBoundaries);
    // The elements are copied, so the result owns its data even when the source only wraps a flat
    // block.
    m_Names.assign(source.m_Names.begin(), source.m_Names.end());
    m_Descriptors.assign(source.m_Descriptors.begin(), source.m_Descriptors.end());
    m_ValueData.assign(source.m_ValueData.begin(), source.m_ValueData.end());
    m_ContentHash = source.m_ContentHash;
    m_LayoutHash = source.m_LayoutHash;
    // Both sheets now have the same layout and share its number, until one of them adds a property
    // or is cleared.
    m_LayoutVersion = source.m_LayoutVersion;
    m_TextureIdsCurrentAt.store(source.m_TextureIdsCurrentAt.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_Flag = source.m_Flag;
}

int32_t ShaderPropertySheet::ComputeHash()
{
    const size_t count = static_cast<size_t>(GetPropertyCount());
    if (count == 0)
    {
        m_ContentHash = 0;
        m_LayoutHash = 0;
        return 0;
    }
    // Each hash seeds the next: names, then descriptors, then values. Changing a value therefore
    // alters only the content hash, while a renamed or moved property feeds into both. The value
    // setters do not refresh these fields, so call this after the last change and before the
    // hashes are compared or written out.
    const uint32_t names = XXH32(m_Names.data(), count * sizeof(FastPropertyName), kHashSeed);
    const uint32_t layout = XXH32(m_Descriptors.data(), count * sizeof(uint32_t), names);
    m_LayoutHash = static_cast<int32_t>(layout);
    m_ContentHash = static_cast<int32_t>(XXH32(m_ValueData.data(), m_ValueData.size(), layout));
    return m_ContentHash;
}

// Writes into this sheet the blend of each float and vector that `from` holds. Properties found
// only in `to`, and those of other types, are not written. For arrays only the first element takes
// part.
void ShaderPropertySheet::Lerp(const ShaderPropertySheet& from, const ShaderPropertySheet& to, float t)
{
    const bool linear = IsLinearColorSpaceActive();
    for (const int32_t type : { kShaderPropertyFloat, kShaderPropertyVector })
    {
        const int32_t count = kElementSizes[type] / static_cast<int32_t>(sizeof(float));
        for (int32_t i = from.m_TypeBoundaries[type]; i < from.m_TypeBoundaries[type + 1]; ++i)
        {
            const FastPropertyName name = from.m_Names[i];
            const uint32_t descriptor = from.m_Descriptors[i];
            float a[4];
            // A property missing from `to` blends towards zero: 2 at a `t` of 0.25 gives 0 * 0.25
            // + 2 * 0.75 = 1.5.
            float b[4] = {};
            std::memcpy(a, from.m_ValueData.data() + ShaderPropertyDescriptor::Offset(descriptor), count * sizeof(float));
            const int32_t target = to.FindPropertyIndex(name, type);
            if (target >= 0)
                std::memcpy(b, to.m_ValueData.data() + ShaderPropertyDescriptor::Offset(to.m_Descriptors[target]), count * sizeof(float));
            float value[4];
            for (int32_t c = 0; c < count; ++c)
                value[c] = b[c] * t + a[c] * (1.0f - t);
            // The colour bit of `from` decides; the one in `to` is not consulted. Colours are
            // blended in their stored form, which is linear while the project renders linear.
            const bool color = (descriptor & ShaderPropertyDescriptor::kColor) != 0;
            // The setter converts colours back to linear.
            if (color && linear)
                ConvertLinearToGamma(value, std::min(count, 3));
            SetColorAwareValue(name, type, value, color ? uint32_t(kShaderPropertyColor) : 0u);
        }
    }
}

// Must agree with what WriteFlat puts out. Each property takes eight bytes for its name and
// descriptor, so 3 properties with 36 value bytes need 60 bytes on top of the fixed part.
size_t ShaderPropertySheet::GetFlatSize() const
{
    return m_ValueData.size() + 2 * sizeof(uint32_t) * GetPropertyCount() + kFlatFixedBytes;
}

void ShaderPropertySheet::WriteFlat(void* destination) const
{
    // The destination needs GetFlatSize() bytes. ReadFlat finds each part by this order alone:
    // boundaries, names, descriptors, values, content hash, layout hash.
    const size_t count = static_cast<size_t>(GetPropertyCount());
    uint8_t* out = static_cast<uint8_t*>(destination);
    const auto put = [&out](const void* bytes, size_t size) {
        // An empty array may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size != 0)
            std::memcpy(out, bytes, size);
        out += size;
    };
    put(m_TypeBoundaries, sizeof(m_TypeBoundaries));
    put(m_Names.data(), count * sizeof(FastPropertyName));
    put(m_Descriptors.data(), count * sizeof(uint32_t));
    put(m_ValueData.data(), m_ValueData.size());
    // The hashes go out as they were last stored, so ComputeHash has to run first if values have
    // changed.
    put(&m_ContentHash, sizeof(m_ContentHash));
    put(&m_LayoutHash, sizeof(m_LayoutHash));
}

// Wraps a block from WriteFlat without copying its arrays, so the block must stay alive and
// unchanged until the sheet is cleared, refilled or destroyed. On failure the sheet is left empty,
// not with its former content.
bool ShaderPropertySheet::ReadFlat(const void* source, size_t size)
{
    int32_t boundaries[kBoundaryCount] = {};
    // The size is tested before anything is read, and it also keeps the later subtractions of the
    // fixed part from wrapping. Alignment matters because names and descriptors are used in place.
    bool valid = size >= kFlatFixedBytes && reinterpret_cast<uintptr_t>(source) % alignof(uint32_t) == 0;
    if (valid)
    {
        std::memcpy(boundaries, source, sizeof(boundaries));
        // Starting at 0 and never falling means that no boundary is negative, so the last one is a
        // usable property count. That count must fit into what the block has besides its fixed
        // part; the bytes left over are the values.
        valid = boundaries[0] == 0 && std::is_sorted(boundaries, boundaries + kBoundaryCount)
             && 2 * sizeof(uint32_t) * static_cast<size_t>(boundaries[kShaderPropertyTypeCount]) <= size - kFlatFixedBytes;
    }
    // The layout's number waits for the layout: a re-read of the last one keeps that one's.
    ClearProperties(false);
    if (!valid)
    {
        // The sheet has just been emptied, so it may not keep the number of its former layout.
        NewLayoutVersion();
        LogFormat(kLogError, "A property sheet block of %zu bytes does not hold the properties it counts.", size);
        return false;
    }
    const size_t count = static_cast<size_t>(boundaries[kShaderPropertyTypeCount]);
    const size_t layoutBytes = sizeof(boundaries) + 2 * sizeof(uint32_t) * count;
    // The value size is not stored in the block. It is what remains: 60 bytes beyond the fixed
    // part with 3 properties leave 60 - 24 = 36.
    const size_t valueBytes = size - kFlatFixedBytes - 2 * sizeof(uint32_t) * count;
    // The arrays wrap the block without owning it; nothing writes through them.
    uint8_t* in = static_cast<uint8_t*>(const_cast<void*>(source)) + sizeof(boundaries);
    FastPropertyName* names = reinterpret_cast<FastPropertyName*>(in);
    uint32_t* descriptors = reinterpret_cast<uint32_t*>(in + count * sizeof(FastPropertyName));
    uint8_t* values = in + 2 * count * sizeof(uint32_t);
    // The remembered layout was checked when it was first read.
    uint64_t version = RememberedLayoutVersion(source, layoutBytes, valueBytes);
    if (version == 0)
    {
        // This walk over the properties is skipped for a remembered layout, as its outcome depends
        // only on the boundaries, descriptors and value size that were compared.
        const int32_t outside = FindPropertyOutsideValues(boundaries, descriptors, valueBytes);
        if (outside >= 0)
        {
            NewLayoutVersion();
            LogFormat(kLogError, "A property sheet block's property %d points outside the block's %zu value bytes.", outside, valueBytes);
            return false;
        }
        version = RememberNewLayout(source, layoutBytes, valueBytes);
    }
    // Members are filled only after both checks have passed, so a refused block is never wrapped,
    // not even in part.
    std::copy(boundaries, boundaries + kBoundaryCount, m_TypeBoundaries);
    m_Names.AssignExternal(names, names + count);
    m_Descriptors.AssignExternal(descriptors, descriptors + count);
    m_ValueData.AssignExternal(values, values + valueBytes);
    // Copied bytewise because the value area can have a length that leaves the hashes unaligned.
    // They are taken over as written and not computed again.
    std::memcpy(&m_ContentHash, values + valueBytes, sizeof(int32_t));
    std::memcpy(&m_LayoutHash, values + valueBytes + sizeof(int32_t), sizeof(int32_t));
    m_LayoutVersion = version;
    return true;
}
