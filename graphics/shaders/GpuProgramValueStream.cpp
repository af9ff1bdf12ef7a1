/*
 * Turns a finalized parameter block into a byte stream of values, textures, buffers, samplers and
 * constant-buffer bindings, and hands the texture and sampler sections of such a stream to the
 * device. Values come from the own sheet, then the global sheet, then the device's builtins;
 * textures ask the builtins first. BuildValueStream replays a recorded plan when the layouts of
 * block and sheets match, and otherwise runs WriteStream, which can record a plan or list patches
 * as it goes. The order of the sections is a contract with FinalizeParamBlock, which bounds their
 * size, and with whatever walks the stream.
 */
#include "graphics/shaders/GpuProgramValueStream.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/ValueStreamPlan.h"

namespace
{
constexpr int32_t kTextureDimensionCount = 7;
constexpr int32_t kTexture2DDimension = 2;
// Indexed by dimension and zero until set. Atomic, so that a texture can be replaced while another
// thread builds a stream.
std::atomic<TextureID> s_DefaultTextures[kTextureDimensionCount] = {};
// Plans keep the default texture ids they were built with.
std::atomic<uint64_t> s_DefaultTexturesVersion{0};

// Where a value came from.
enum ValueSource : int32_t
{
    kSourceOwn = 0,
    kSourceGlobal = 1,
    kSourceBuiltin = 2,
    kSourceNotFound = 4,
};

FastPropertyName PerMaterialBufferName()
{
    // Created on the first call, not during static initialisation, and then shared by all later
    // calls.
    static const FastPropertyName name("ZerozaPerMaterial");
    return name;
}

// Where a value was found, and how many elements it has there.
struct FoundValue
{
    // Points into the sheet or the builtin values and owns nothing, so it lasts only as long as
    // that storage stays unchanged. A default-constructed result means not found.
    const uint8_t* data = nullptr;
    int32_t count = 0;
    int32_t source = kSourceNotFound;
    int32_t lookup = -1;

    bool Found() const { return data != nullptr; }
};

FoundValue FindInSheet(const ShaderPropertySheet* sheet, FastPropertyName name, int32_t type)
{
    // A missing sheet behaves like an empty one, so callers pass null for a source they do not
    // have.
    if (sheet == nullptr)
        return {};
    const int32_t index = sheet->FindPropertyIndex(name, type);
    if (index < 0)
        return {};
    const uint32_t descriptor = sheet->GetDescriptor(index);
    // An array size of 0 in the descriptor means a single value, which counts as one element.
    return {sheet->GetValueData() + ShaderPropertyDescriptor::Offset(descriptor), std::max(1, ShaderPropertyDescriptor::ArraySize(descriptor)),
            kSourceOwn, index};
}

// The sources a stream reads: property sheets, and for the full build also
// the device's builtin values; the full build writes every declared element.
struct ValueSources
{
    const ShaderPropertySheet* own = nullptr;
    const ShaderPropertySheet* global = nullptr;
    const BuiltinShaderParamValues* builtins = nullptr;
    // When false, values that are not found are left out and short arrays keep their found length,
    // in place of being padded with zeros.
    bool fillMissing = true;

    FoundValue FindProperty(FastPropertyName name, int32_t type) const
    {
        FoundValue found = FindInSheet(own, name, type);
        if (found.Found())
            return found;
        found = FindInSheet(global, name, type);
        // FindInSheet marks each hit as the program's own, so a global one is relabelled; the
        // source later decides whether a patch is listed.
        if (found.Found())
            found.source = kSourceGlobal;
        return found;
    }

    FoundValue Find(FastPropertyName name, int32_t type) const
    {
        // The sheets come first, so a property carrying a builtin's name overrides the device's
        // value.
        FoundValue found = FindProperty(name, type);
        if (found.Found() || builtins == nullptr)
            return found;
        // Only vectors and matrices have builtin values here. A float or integer lookup under a
        // builtin name ends as not found.
        if (type == kShaderPropertyVector && name.IsBuiltinVector())
        {
            const int32_t index = name.BuiltinIndex();
            // The count is cut at the end of the builtin table: an array of 6 that starts 3
            // entries before the end yields 3, so a copy cannot run past it.
            return {reinterpret_cast<const uint8_t*>(&builtins->vectors[index]),
                    std::min<int32_t>(GetBuiltinVectorArraySize(index), kBuiltinVectorParamCount - index), kSourceBuiltin, index};
        }
        if (type == kShaderPropertyMatrix && name.IsBuiltinMatrix())
        {
            const int32_t index = name.BuiltinIndex();
            return {reinterpret_cast<const uint8_t*>(&builtins->matrices[index]),
                    std::min<int32_t>(GetBuiltinMatrixArraySize(index), kBuiltinMatrixParamCount - index), kSourceBuiltin, index};
        }
        return {};
    }
};

// Writes into storage reserved up front; the block's bound guarantees room.
class StreamWriter
{
public:
    StreamWriter(dynamic_array<uint8_t>& stream, uint32_t bound) : m_Stream(stream), m_Start(stream.size())
    {
        // Grows the stream by the whole bound behind what it already holds; the destructor cuts
        // off the rest. A stream of 100 bytes with a bound of 64 and 40 bytes written ends at 140.
        stream.resize_uninitialized(m_Start + bound);
        // Taken after the resize, which may move the storage. For the same reason nothing else may
        // resize this stream while the writer lives.
        m_Cursor = stream.data() + m_Start;
        m_Limit = stream.data() + stream.size();
    }
    // The stream has its final size only after the writer is destroyed, so callers measure it once
    // WriteStream has returned.
    ~StreamWriter() { m_Stream.resize_uninitialized(size_t(m_Cursor - m_Stream.data())); }

    // A plan to record into while writing.
    void Record(ValueStreamPlan* plan, const ValueStreamPlanSources* sources)
    {
        // Only the pointers are kept, so the plan and its sources must outlive the writer.
        m_Plan = plan;
        m_PlanSources = sources;
    }
    // `size` bytes from `source` were written at `at`.
    void NoteCopy(const void* source, size_t size, uint32_t at)
    {
        if (m_Plan != nullptr)
            m_Plan->NoteCopy(*m_PlanSources, source, size, at);
    }
    // Whether the texture value at `texture` fitted its entry decided what was written.
    void NoteTextureFit(const void* texture)
    {
        if (m_Plan != nullptr)
            m_Plan->NoteTextureFit(*m_PlanSources, texture);
    }

    void Word(uint32_t value) { Bytes(&value, sizeof(value)); }
    void Bytes(const void* source, size_t size)
    {
        // Room rests on the block's bound, so anything newly written to the stream needs its bytes
        // added in FinalizeParamBlock.
        assert(m_Cursor + size <= m_Limit && "the block's stream bound is exact");
        // Noted before the cursor moves, while Offset still gives the place where the bytes will
        // land.
        NoteCopy(source, size, Offset());
        std::memcpy(m_Cursor, source, size);
        m_Cursor += size;
    }
    void Zeros(size_t size)
    {
        assert(m_Cursor + size <= m_Limit && "the block's stream bound is exact");
        std::memset(m_Cursor, 0, size);
        m_Cursor += size;
    }
    // Bytes written so far by this writer.
    uint32_t Offset() const { return uint32_t(m_Cursor - (m_Stream.data() + m_Start)); }
    // A word written now and filled in later.
    uint8_t* Reserve()
    {
        // The address is taken before Word advances the cursor. It stays usable because the
        // storage does not move during the writer's life.
        uint8_t* at = m_Cursor;
        Word(0);
        return at;
    }

private:
    dynamic_array<uint8_t>& m_Stream;
    size_t m_Start;
    uint8_t* m_Cursor;
    uint8_t* m_Limit;
    ValueStreamPlan* m_Plan = nullptr;
    const ValueStreamPlanSources* m_PlanSources = nullptr;
};

// The device's builtin texture `name` names, when it holds a texture that fits `dimension`.
FoundValue FindBuiltinTexture(StreamWriter* out, const BuiltinShaderParamValues* builtins, FastPropertyName name, int32_t dimension)
{
    if (builtins == nullptr || !name.IsBuiltinTexture() || name.BuiltinIndex() >= kBuiltinTextureParamCount)
        return {};
    const int32_t index = name.BuiltinIndex();
    const BuiltinTextureValue& value = builtins->textures[index];
    // Noted before the test and whatever its result, since a texture that does not fit shapes the
    // stream as much as one that does.
    if (out != nullptr)
        out->NoteTextureFit(&value);
    if (value.texture == 0 || (dimension != kTexDimAny && uint64_t(dimension) != value.dimension))
        return {};
    return {reinterpret_cast<const uint8_t*>(&value), 1, kSourceBuiltin, index};
}

// The texture value bound for `name` of `dimension`: a builtin name is
// answered by the device while it holds one that fits; then the sheets. An
// unset texture or one of another dimension redirects to the builtin the shader
// declares as its default (setting `redirected`), else to the next sheet; not
// found at all, the caller binds the default of the dimension.
FoundValue FindTexture(StreamWriter* out, const ValueSources& sources, FastPropertyName name, int32_t dimension, bool* redirected)
{
    // Unlike other values, a builtin texture that fits wins over both sheets.
    FoundValue found = FindBuiltinTexture(out, sources.builtins, name, dimension);
    *redirected = false;
    for (const ShaderPropertySheet* sheet : {sources.own, sources.global})
    {
        // Checked at the top because the redirect at the bottom of the loop may have succeeded: a
        // default declared in the own sheet wins over a texture set in the global one.
        if (found.Found())
            break;
        found = FindInSheet(sheet, name, kShaderPropertyTexture);
        if (!found.Found())
            continue;
        TexEnv texture;
        std::memcpy(&texture, found.data, sizeof(texture));
        if (out != nullptr)
            out->NoteTextureFit(found.data);
        // For a wanted dimension 2, a set texture of unknown dimension is accepted, but an unset
        // one of unknown dimension is not. An unset one of dimension 2 fits, yet a full build
        // still passes it over.
        const bool set = texture.texture != 0;
        const bool fits = dimension == kTexDimAny || dimension == texture.dimension
                          || (set && (texture.dimension == kTexDimUnknown || texture.dimension == kTexDimAny));
        // The full build binds only a set texture; the sheet alone binds what it holds.
        if (fits && (set || !sources.fillMissing))
        {
            found.source = sheet == sources.own ? kSourceOwn : kSourceGlobal;
            break;
        }
        // Without builtins, as in a build from one sheet, this finds nothing and the texture is
        // left out of the stream.
        found = FindBuiltinTexture(out, sources.builtins, texture.defaultTextureName, dimension);
        *redirected = found.Found();
    }
    return found;
}

TextureID BoundTexture(const FoundValue& found, int32_t dimension)
{
    if (!found.Found())
        return GetDefaultTextureForDimension(dimension);
    // Sheet and builtin values both start with the texture id.
    TextureID texture;
    std::memcpy(&texture, found.data, sizeof(texture));
    return texture;
}

// The patch list of a full build: where values not from the own properties go.
struct PatchTarget
{
    ValueStreamPatchList* list = nullptr;
    // Where the writer's first byte lies for the reader of the patches. With base 256 and a
    // record's data at offset 44, the patch position is 300.
    uint32_t base = 0;

    void Add(dynamic_array<ValueStreamPatch>& patches, int32_t& total, uint32_t position, FastPropertyName name, const FoundValue& found,
             int32_t declared) const
    {
        // A value found nowhere is listed with lookup -1 and count 0, so its place is known if it
        // is supplied later.
        patches.push_back({base + position, name.index, found.lookup, found.Found() ? found.count : 0, declared});
        total += declared;
    }
};

void WriteRecord(StreamWriter& out, uint32_t index, int32_t declared, const FoundValue& found, size_t elementSize, bool integer,
                 bool fillMissing)
{
    // With 4 elements declared and 2 found, a full build writes a count of 4, two values and two
    // zeros; a sheet build writes a count of 2 and two values. Elements beyond the declared ones
    // are dropped.
    const int32_t copied = std::min(declared, found.count);
    const int32_t written = fillMissing ? declared : copied;
    // The element count goes into the high half and the entry's index into the low bits: 4 float
    // elements of entry 3 give 0x00040003.
    out.Word(uint32_t(written) << 16 | (integer ? kValueStreamIntegerBit : 0) | index);
    // Skips the copy for a value not found, whose data pointer is null.
    if (copied > 0)
        out.Bytes(found.data, elementSize * size_t(copied));
    if (written > copied)
        out.Zeros(elementSize * size_t(written - copied));
}

void WriteValueList(StreamWriter& out, const dynamic_array<GpuProgramValueEntry>& values, int32_t scalars, int32_t vectors,
                    const ValueSources& sources, const PatchTarget& patches)
{
    ValueStreamPatchList* list = patches.list;
    // The data of a record follows its header word.
    const auto dataOffset = [&out] { return out.Offset() + uint32_t(sizeof(uint32_t)); };
    for (int32_t j = 0; j < scalars; ++j)
    {
        const GpuProgramValueEntry& entry = values[j];
        const FoundValue asFloat = sources.Find(entry.name, kShaderPropertyFloat);
        const FoundValue asInt = sources.FindProperty(entry.name, kShaderPropertyInt);
        // A name found only as integers writes no float record.
        if (asFloat.Found() || (sources.fillMissing && !asInt.Found()))
        {
            // Must precede WriteRecord, because the patch position is worked out from the cursor
            // standing at the record's header.
            if (list != nullptr && asFloat.source != kSourceOwn)
                patches.Add(list->floats, list->floatTotal, dataOffset(), entry.name, asFloat, entry.ElementCount());
            WriteRecord(out, uint32_t(j), entry.ElementCount(), asFloat, sizeof(float), false, sources.fillMissing);
        }
        // A name held both as float and as integers writes a second record with the same index,
        // told apart by the integer bit. The stream bound counts both.
        if (asInt.Found())
        {
            if (list != nullptr && asInt.source != kSourceOwn)
                patches.Add(list->integers, list->integerTotal, dataOffset(), entry.name, asInt, entry.ElementCount());
            WriteRecord(out, uint32_t(j), entry.ElementCount(), asInt, sizeof(int32_t), true, sources.fillMissing);
        }
    }
    for (int32_t j = scalars; j < int32_t(values.size()); ++j)
    {
        const GpuProgramValueEntry& entry = values[j];
        // The class follows from the position alone, so the list must still be in the order
        // FinalizeParamBlock left it in. The index j runs over the whole list and does not restart
        // for each class.
        const bool matrix = j >= scalars + vectors;
        const FoundValue found = sources.Find(entry.name, matrix ? kShaderPropertyMatrix : kShaderPropertyVector);
        if (!found.Found() && !sources.fillMissing)
            continue;
        if (list != nullptr && found.source != kSourceOwn)
        {
            if (matrix)
                patches.Add(list->matrices, list->matrixTotal, dataOffset(), entry.name, found, entry.ElementCount());
            else
                patches.Add(list->vectors, list->vectorTotal, dataOffset(), entry.name, found, entry.ElementCount());
        }
        // Elements take 16 or 64 bytes whatever rows and columns the entry declares; the narrower
        // shape does not shrink the record.
        WriteRecord(out, uint32_t(j), entry.ElementCount(), found, matrix ? 64 : 16, false, sources.fillMissing);
    }
    out.Word(kValueStreamTerminator);
}

struct ConstantBufferBinding
{
    // Copied into the stream as it stands, so these four words are the stream's format, and their
    // 16 bytes match what the block's bound allows for each binding.
    int32_t index;
    int32_t buffer;
    int32_t offset;
    int32_t size;
};

// With `plan`, records it; a stream whose shape depends on values leaves it invalid.
void WriteStream(const GpuProgramParamBlock& block, const ValueSources& sources, dynamic_array<uint8_t>& stream,
                 dynamic_array<uint8_t>* perMaterial, bool* usedDefaultTexture, const PatchTarget& patches,
                 ValueStreamPlan* plan = nullptr, const ValueStreamPlanSources* planSources = nullptr)
{
    StreamWriter out(stream, block.valueStreamSize);
    out.Record(plan, planSources);
    WriteValueList(out, block.values, block.scalarCount, block.vectorCount, sources, patches);

    // Collected while the buffers are walked, but written as the last section, behind the
    // samplers.
    dynamic_array<ConstantBufferBinding> bindings(MemLabelId::TempAlloc);
    bool bindingFound = false;
    for (int32_t i = 0; i < int32_t(block.constantBuffers.size()); ++i)
    {
        const GpuProgramConstantBuffer& buffer = block.constantBuffers[i];
        if (perMaterial != nullptr && buffer.name == PerMaterialBufferName())
        {
            // The material's records go to a stream of their own, which must not be the main one
            // since both writers are alive here. The main stream keeps just a terminator in their
            // place.
            StreamWriter materialOut(*perMaterial, ConstantBufferValueBytes(buffer));
            WriteValueList(materialOut, buffer.values, buffer.scalarCount, buffer.vectorCount, sources, PatchTarget{});
            out.Word(kValueStreamTerminator);
            continue;
        }
        const FoundValue bound = sources.FindProperty(buffer.name, kShaderPropertyConstantBuffer);
        int32_t binding[3] = {};
        bindingFound |= bound.Found();
        if (bound.Found())
            std::memcpy(binding, bound.data, sizeof(binding));
        // A nonzero buffer id replaces the values. Each constant buffer still writes at least a
        // terminator, so a reader can step through the lists in the order of
        // block.constantBuffers. In a full build instancing buffers also write only that, while a
        // sheet build writes their values.
        if (binding[0] != 0)
        {
            bindings.push_back({i, binding[0], binding[1], binding[2]});
            out.Word(kValueStreamTerminator);
        }
        else if (buffer.kind == kConstantBufferNotFromProperties || (sources.fillMissing && buffer.kind != kConstantBufferFromProperties))
            out.Word(kValueStreamTerminator);
        else
            WriteValueList(out, buffer.values, buffer.scalarCount, buffer.vectorCount, sources, patches);
    }

    // Entries may be skipped in a sheet build, so the count is known only after the loop.
    uint8_t* textureCount = out.Reserve();
    uint32_t textures = 0;
    bool usedDefault = false;
    for (const GpuProgramTextureEntry& entry : block.textures)
    {
        bool redirected = false;
        const FoundValue found = FindTexture(&out, sources, entry.name, entry.dimension, &redirected);
        if (!found.Found() && !sources.fillMissing)
            continue;
        // Set only when no source had a texture; a builtin reached through a declared default does
        // not count.
        usedDefault |= !found.Found();
        // The texture id sits at the start of a binding. A declared default is
        // a builtin of another name than the entry's, which patching would look up.
        if (patches.list != nullptr && (found.source == kSourceGlobal || (found.source == kSourceBuiltin && !redirected)))
        {
            patches.Add(patches.list->textures, patches.list->textureTotal, out.Offset(), entry.name, found, 1);
            // ResolvePatchedTexture needs the dimension to repeat the lookup with the same fit
            // rules.
            patches.list->textures.back().dimension = entry.dimension;
        }
        GfxTextureBinding binding;
        binding.texture = BoundTexture(found, entry.dimension);
        binding.bindIndex = entry.bindIndex;
        binding.samplerIndex = entry.samplerIndex;
        binding.multisampled = entry.multisampled ? 1 : 0;
        out.Bytes(&binding, sizeof(binding));
        // The binding was copied from a local variable, so the id's real origin is noted
        // separately. With a binding written at 48 the cursor is at 64, and 64 - 16 leads back to
        // the id. A default texture has no such origin; the plan key covers it through the
        // defaults version.
        if (found.Found())
            out.NoteCopy(found.data, sizeof(TextureID), out.Offset() - uint32_t(sizeof(binding)) + uint32_t(offsetof(GfxTextureBinding, texture)));
        ++textures;
    }
    std::memcpy(textureCount, &textures, sizeof(textures));
    if (usedDefaultTexture != nullptr)
        *usedDefaultTexture = usedDefault;

    for (int32_t i = 0; i < int32_t(block.buffers.size()); ++i)
    {
        const GpuProgramBufferEntry& entry = block.buffers[i];
        const FoundValue found = sources.FindProperty(entry.name, kShaderPropertyBuffer);
        if (!found.Found() && !sources.fillMissing)
            continue;
        // Arrays are cut to what was found and not padded: 4 declared with 2 found writes 2 ids,
        // and 4 declared with none found writes a count of 0.
        const int32_t declared = std::max(entry.arraySize, 1);
        // A single buffer that is missing binds id 0.
        const int32_t count = declared == 1 ? 1 : std::min(declared, found.count);
        out.Word(uint32_t(i));
        out.Word(uint32_t(count));
        if (patches.list != nullptr && found.source != kSourceOwn)
            patches.Add(patches.list->buffers, patches.list->bufferTotal, out.Offset(), entry.name, found, count);
        if (found.Found())
            out.Bytes(found.data, sizeof(int32_t) * size_t(count));
        else
            out.Zeros(sizeof(int32_t) * size_t(count));
    }
    // This list has no leading count, so a word that no entry index equals ends it.
    out.Word(~0u);

    // Samplers come from the block and not from properties, so a sheet build writes a count of 0.
    const uint32_t samplers = sources.fillMissing ? uint32_t(block.samplers.size()) : 0;
    out.Word(samplers);
    if (samplers != 0)
        out.Bytes(block.samplers.data(), sizeof(uint64_t) * samplers);

    out.Word(uint32_t(bindings.size()));
    for (const ConstantBufferBinding& binding : bindings)
        out.Bytes(&binding, sizeof(binding));
    // A constant buffer's binding property makes the shape follow its buffer id, 0 included.
    if (plan != nullptr)
        plan->valid = !bindingFound;
}

const uint8_t* ValuesOf(const ShaderPropertySheet* sheet)
{
    return sheet != nullptr ? sheet->GetValueData() : nullptr;
}

ValueStreamPlanSources PlanSourcesOf(const ShaderPropertySheet* own, const ShaderPropertySheet* global, const BuiltinShaderParamValues* builtins)
{
    ValueStreamPlanSources sources;
    sources.base[kPlanSourceOwn] = ValuesOf(own);
    sources.base[kPlanSourceGlobal] = ValuesOf(global);
    sources.base[kPlanSourceBuiltins] = reinterpret_cast<const uint8_t*>(builtins);
    // An absent source has a null base and size 0, so it covers no bytes.
    sources.size[kPlanSourceOwn] = own != nullptr ? own->GetValueDataSize() : 0;
    sources.size[kPlanSourceGlobal] = global != nullptr ? global->GetValueDataSize() : 0;
    sources.size[kPlanSourceBuiltins] = builtins != nullptr ? sizeof(*builtins) : 0;
    return sources;
}

ValueSources FullSources(const ShaderPropertySheet* own, const ShaderPropertySheet* global, const BuiltinShaderParamValues* builtins)
{
    ValueSources sources;
    sources.own = own;
    sources.global = global;
    sources.builtins = builtins;
    sources.fillMissing = true;
    return sources;
}

uint64_t LayoutVersionOf(const ShaderPropertySheet* sheet)
{
    // Version 0 stands for an absent sheet in the plan key.
    return sheet != nullptr ? sheet->GetLayoutVersion() : 0;
}

uint64_t DefaultsAndBuiltinsOf(const BuiltinShaderParamValues* builtins)
{
    // The low bit says whether builtins are given, the rest is the defaults version: version 5
    // gives 11 with builtins and 10 without.
    return s_DefaultTexturesVersion.load(std::memory_order_relaxed) << 1 | (builtins != nullptr ? 1 : 0);
}

__attribute__((noinline)) void BuildWithoutPlan(const GpuProgramParamBlock& block, const ShaderPropertySheet* own, const ShaderPropertySheet* global,
                                                const BuiltinShaderParamValues* builtins, dynamic_array<uint8_t>& stream, bool* usedDefaultTexture,
                                                const PatchTarget& patches)
{
    WriteStream(block, FullSources(own, global, builtins), stream, nullptr, usedDefaultTexture, patches);
}

// Replays the plan of the key's slot, or records it with a full build. Out of
// line, like the build without a plan, so that replaying the last plan needs
// no frame in the caller.
__attribute__((noinline)) void BuildThroughPlanSlot(const GpuProgramParamBlock& block, const ShaderPropertySheet* own,
                                                    const ShaderPropertySheet* global, const BuiltinShaderParamValues* builtins,
                                                    dynamic_array<uint8_t>& stream, bool* usedDefaultTexture)
{
    // The key names layouts and not values. Changed values under the same layout reuse the plan,
    // since Replay is given the current value data.
    const ValueStreamPlanKey key{block.layoutVersion, LayoutVersionOf(own), LayoutVersionOf(global), DefaultsAndBuiltinsOf(builtins)};
    ValueStreamPlan& plan = GetValueStreamPlanSlot(key);
    // The slot may hold the plan of another key, so the full key is compared. The texture check
    // comes on top, because setting or clearing a texture can change which source is bound.
    if (plan.valid && plan.key == key && plan.TexturesFitAsRecorded(ValuesOf(own), ValuesOf(global), reinterpret_cast<const uint8_t*>(builtins)))
    {
        plan.Replay(ValuesOf(own), ValuesOf(global), reinterpret_cast<const uint8_t*>(builtins), stream, usedDefaultTexture);
        return;
    }
    plan.Clear();
    plan.key = key;
    const ValueStreamPlanSources planSources = PlanSourcesOf(own, global, builtins);
    // The stream may already hold earlier bytes. Recorded offsets count from this point, so Finish
    // gets only the part written by this build.
    const size_t start = stream.size();
    // The flag goes into the plan first, so that a later replay can report it without looking up
    // the textures again.
    WriteStream(block, FullSources(own, global, builtins), stream, nullptr, &plan.usedDefaultTexture, PatchTarget{}, &plan, &planSources);
    plan.Finish(stream.data() + start, stream.size() - start);
    if (usedDefaultTexture != nullptr)
        *usedDefaultTexture = plan.usedDefaultTexture;
}
}  // namespace

TextureID ResolvePatchedTexture(const ValueStreamPatch& patch, const ShaderPropertySheet* properties, const BuiltinShaderParamValues* builtins)
{
    FastPropertyName name;
    name.index = patch.name;
    bool redirected = false;
    // The sheet takes the global role with no own sheet, since patches are not listed for textures
    // found in the own one. The search runs by name again, so a texture set, cleared or changed
    // since the recording is seen, and the default of the dimension is the last resort.
    return BoundTexture(FindTexture(nullptr, FullSources(nullptr, properties, builtins), name, patch.dimension, &redirected), patch.dimension);
}

void SetDefaultTextureForDimension(int32_t dimension, TextureID texture)
{
    // A dimension outside 0 to 6 is ignored.
    if (dimension >= 0 && dimension < kTextureDimensionCount)
    {
        s_DefaultTextures[dimension].store(texture, std::memory_order_relaxed);
        // A new version changes the key of later builds, so plans holding the previous default
        // texture no longer match.
        s_DefaultTexturesVersion.fetch_add(1, std::memory_order_relaxed);
    }
}

TextureID GetDefaultTextureForDimension(int32_t dimension)
{
    // Dimensions 0 and 1, negative ones and those past the table all read the 2D default, so the
    // index stays in range.
    if (dimension <= 1 || dimension >= kTextureDimensionCount)
        dimension = kTexture2DDimension;
    return s_DefaultTextures[dimension].load(std::memory_order_relaxed);
}

void BuildValueStream(const GpuProgramParamBlock& block, const ShaderPropertySheet* own, const ShaderPropertySheet* global,
                      const BuiltinShaderParamValues* builtins, dynamic_array<uint8_t>& stream, bool* usedDefaultTexture,
                      uint32_t basePosition, ValueStreamPatchList* patches)
{
    // A recording client lists patches, which plans do not keep.
    if (patches != nullptr || block.layoutVersion == 0)
    {
        // Version 0 belongs to blocks never finalized, which would all share one key, so they
        // bypass the plans as well.
        BuildWithoutPlan(block, own, global, builtins, stream, usedDefaultTexture, PatchTarget{patches, basePosition});
        return;
    }
    // The key's words compared one by one, so that a replay needs no frame here.
    ValueStreamPlan* last = t_LastValueStreamPlan;
    // The inexpensive comparisons run first; the texture check reads sheet values and runs only
    // when the key matches.
    if (last != nullptr && last->valid && last->key.block == block.layoutVersion && last->key.own == LayoutVersionOf(own)
        && last->key.global == LayoutVersionOf(global) && last->key.defaultsAndBuiltins == DefaultsAndBuiltinsOf(builtins)
        && last->TexturesFitAsRecorded(ValuesOf(own), ValuesOf(global), reinterpret_cast<const uint8_t*>(builtins)))
    {
        last->Replay(ValuesOf(own), ValuesOf(global), reinterpret_cast<const uint8_t*>(builtins), stream, usedDefaultTexture);
        return;
    }
    BuildThroughPlanSlot(block, own, global, builtins, stream, usedDefaultTexture);
}

void BuildValueStreamFromSheet(const GpuProgramParamBlock& block, const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& stream,
                               dynamic_array<uint8_t>* perMaterial)
{
    ValueSources sources;
    // With the global sheet and the builtins left null, the stream holds just what this sheet has,
    // and no plan is used. Without perMaterial, the per-material buffer is written in line like
    // the others.
    sources.own = &sheet;
    sources.fillMissing = false;
    WriteStream(block, sources, stream, perMaterial, nullptr, PatchTarget{});
}

const uint8_t* ApplyTextureBindings(const uint8_t* position, GfxDevice& device, int32_t stage)
{
    uint32_t count = 0;
    // The position must be at the texture count word. The result points just past the section: 2
    // bindings advance it by 4 + 2 * 16 = 36 bytes, none by 4.
    std::memcpy(&count, position, sizeof(count));
    position += sizeof(count);
    if (count != 0)
        device.SetTextures(stage, int32_t(count), reinterpret_cast<const GfxTextureBinding*>(position));
    return position + sizeof(GfxTextureBinding) * count;
}

const uint8_t* ApplySamplerBindings(const uint8_t* position, GfxDevice& device, int32_t stage)
{
    // The buffer list lies between the textures and this count, so a caller has to step over it
    // first. With 3 samplers the position moves by 4 + 3 * 8 = 28 bytes.
    uint32_t count = 0;
    std::memcpy(&count, position, sizeof(count));
    position += sizeof(count);
    if (count != 0)
        device.SetSamplers(stage, int32_t(count), reinterpret_cast<const GfxSamplerBinding*>(position));
    return position + sizeof(GfxSamplerBinding) * count;
}
