/*
 * Turns the stored records of one shader stage into a program of the variants this device can run.
 * CreateShaderProgram walks the records, and CreateSubProgramOf filters each by hardware tier,
 * requirements and program type; a record that points into the platform blob is replaced by the
 * one read from there and filtered again. BuildSubProgram then makes the variant and fills its
 * vertex input layout and parameter block. Blob reads are kept in the thread's innermost
 * SharedBlobEntryScope, so records naming one entry share its parsed record and code.
 */
#include "graphics/shaders/StagePrograms.h"

#include <cstdarg>
#include <functional>
#include <optional>
#include <unordered_map>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/BlobStore.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/CompiledSubProgramReader.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"

namespace
{
constexpr uint32_t kNoBlobEntry = 0xFFFFFFFFu;
constexpr int32_t kHighestTier = 2;
constexpr int32_t kFirstShaderInput = 13;
constexpr int32_t kLegacyTexCoordSource = 2;
constexpr int32_t kMaxAttributeSlot = 15;

void Warn(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Warn(int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatV(kLogScriptingWarning, instanceID, format, args);
    va_end(args);
}

int32_t MainRenderer()
{
    const GfxDevice* device = GetGfxDevice();
    return device != nullptr ? device->GetRenderer() : kGfxRendererNull;
}

// Older data marked two requirement bits one place higher.
int64_t ConvertLegacyRequirements(int64_t requirements)
{
    // Only the low 32 bits take part. A stored 0x10 comes out as 0x8, and bits 5 to 31 keep their
    // place.
    const uint32_t bits = uint32_t(requirements);
    return int64_t(int32_t((bits & ~0x14u) | ((bits >> 1) & 0xCu)));
}

// Programs that read vertex attributes by input number: the shader inputs start at 13.
bool MapsInputsFromThirteen(int32_t type) { return type == 23 || type == 24 || type == 25; }

// Renderers that read only the bound channels; the others read the record's source map.
bool MasksBoundChannels(int32_t renderer)
{
    return renderer == kGfxRendererD3D11 || renderer == kGfxRendererXboxOne || renderer == kGfxRendererD3D12 ||
           renderer == kGfxRendererXboxOneD3D12 || renderer == kGfxRendererGameCoreXboxOne || renderer == kGfxRendererGameCoreScarlett;
}

// Fills the attribute slot of each channel source, for program types that number their inputs, and
// the mask of inputs in use. It works on a copy of the channels because the legacy branch rewrites
// targets that the mask loop reads afterwards.
void MapVertexInputs(const SerializedSubProgram& record, int32_t renderer, ShaderVariantLayout& layout, const StageProgramSource& shader)
{
    const bool legacy = record.m_UsesLegacyBindChannels;
    dynamic_array<ShaderBindChannel> channels(record.m_Channels.m_Channels);
    if (MapsInputsFromThirteen(record.m_GpuProgramType))
    {
        // Takes the lowest bound target as the base if it lies below 13. Targets 10 and 12 give
        // base 10 and slots 0 and 2, the same slots that 13 and 15 get from the default base.
        int32_t first = kFirstShaderInput;
        for (const ShaderBindChannel& channel : channels)
        {
            // An unbound channel (target -1) says nothing about the numbering.
            if (channel.target < 0 || channel.target >= first)
                continue;
            Warn(shader.instanceID,
                 "Encountered vertex attr %d (expecting minimum to be %d). Assuming old AssetBundle and renumbering shader input bindings.",
                 channel.target, kFirstShaderInput);
            first = channel.target;
        }
        for (const ShaderBindChannel& channel : channels)
        {
            // Legacy records have source 2 in slot 2 whatever its target. For other sources an
            // unbound target gives a negative slot, which the range test on the next line drops.
            const int32_t slot = legacy && channel.source == kLegacyTexCoordSource ? kLegacyTexCoordSource : channel.target - first;
            if (channel.source >= 0 && channel.source < ShaderVariantLayout::kVertexChannels && slot >= 0 && slot <= kMaxAttributeSlot)
                layout.vertexInputs[channel.source] = uint8_t(slot);
        }
    }
    else if (legacy)
    {
        // Setting the target also makes an unbound source 2 count in the mask below, which skips
        // targets of -1.
        for (ShaderBindChannel& channel : channels)
            if (channel.source == kLegacyTexCoordSource)
                channel.target = kLegacyTexCoordSource;
    }
    if (!MasksBoundChannels(renderer))
    {
        layout.vertexInputMask = record.m_Channels.m_SourceMap;
        return;
    }
    int32_t mask = 0;
    // The mask goes by source, not by target: bound sources 0 and 3 give 0x9. The remainder keeps
    // the shift below 32.
    for (const ShaderBindChannel& channel : channels)
        if (channel.target != -1)
            mask |= int32_t(1u << (uint32_t(channel.source) % 32));
    layout.vertexInputMask = mask;
}

// `code`, when given, stands for the record's own.
ShaderSubProgram* BuildSubProgram(const SerializedSubProgram& record, SharedProgramCode* code, const SerializedProgramParameters& common,
                                  GpuProgramNameSet* referencedNames, const StageProgramSource& shader, ShaderProgram* program,
                                  int32_t variantIndex)
{
    // A record cached from a blob has had its own code buffer emptied, so it must come here
    // together with its shared code.
    ShaderSubProgram* variant = code != nullptr ? VISTREL_NEW(ShaderSubProgram, shader.label)(code, shader.label)
                                                : VISTREL_NEW(ShaderSubProgram, shader.label)(record.m_Code.data(), record.m_Code.size(), shader.label);
    ShaderVariantLayout& layout = variant->GetLayout();
    layout.program = program;
    layout.index = variantIndex;
    const int32_t renderer = MainRenderer();
    MapVertexInputs(record, renderer, layout, shader);

    GpuProgramParamBlock& params = *NewGpuProgramParamBlock(&layout.params);
    if (!AddProgramParameters(record.m_Parameters, shader, renderer, false, params, referencedNames) ||
        !AddProgramParameters(common, shader, renderer, true, params, referencedNames))
    {
        VISTREL_DELETE(variant, shader.label);
        return nullptr;
    }
    // Bindings find buffers by name, so they wait until both parameter sets are in the block. The
    // common list goes last.
    ApplyConstantBufferBindings(record.m_Parameters.m_ConstantBufferBindings, params);
    ApplyConstantBufferBindings(common.m_ConstantBufferBindings, params);
    if (!FinalizeParamBlock(params))
    {
        Warn(shader.instanceID, "Shader '%s' declares more parameter values than a draw's value stream can hold.", shader.NameForMessages());
        VISTREL_DELETE(variant, shader.label);
        return nullptr;
    }
    return variant;
}

} // namespace

// One read of a blob entry: the record without its code, and the code.
struct SharedBlobEntryScope::Entries
{
    // The keyword space belongs to the key because the entry is parsed against it, so a read made
    // for one space must not serve another.
    struct Key
    {
        const BlobStore* store;
        const LocalKeywordSpace* space;
        uint32_t index;
        bool operator==(const Key& other) const { return store == other.store && space == other.space && index == other.index; }
    };
    struct KeyHash
    {
        size_t operator()(const Key& key) const
        {
            return std::hash<const void*>()(key.store) ^ (std::hash<const void*>()(key.space) << 1) ^ (size_t(key.index) << 7);
        }
    };
    // Null record: the entry could not be read.
    struct Read
    {
        SerializedSubProgram* record = nullptr;
        SharedProgramCode* code = nullptr;
    };

    ~Entries()
    {
        for (auto& [key, read] : reads)
        {
            DestroyCompiledSubProgram(read.record, MemLabelId::Shader);
            SharedProgramCode::Release(read.code);
        }
    }

    // Parses an entry on the first request and answers later ones from the map. A failed read is
    // kept too, with a null record, so it is not tried again. The label is not part of the key:
    // the code stays under the label of the first request. The returned reference survives later
    // insertions, as unordered_map does not move its elements.
    const Read& Find(const uint8_t* data, uint32_t size, const Key& key, MemLabelId codeLabel)
    {
        auto found = reads.find(key);
        if (found != reads.end())
            return found->second;
        Read read;
        uint32_t codeOffset = 0;
        // Kept for the scope, which may outlast a frame.
        read.record = ReadCompiledSubProgram(data, data + size, codeOffset, *key.space, MemLabelId::Shader);
        if (read.record != nullptr)
        {
            read.code = SharedProgramCode::Create(read.record->m_Code.data(), read.record->m_Code.size(), codeLabel);
            // The shared code holds the bytes from here on, so the cached record need not keep a
            // second copy.
            read.record->m_Code.clear_dealloc();
        }
        return reads.emplace(key, read).first->second;
    }

    std::unordered_map<Key, Read, KeyHash> reads;
};

namespace
{
thread_local SharedBlobEntryScope* t_SharedBlobEntries = nullptr;

// Filters one record, then builds it or moves on to the blob entry it names. `code` is null for a
// stored record and set when the blob branch below calls back in. Null means the variant is left
// out.
ShaderSubProgram* CreateSubProgramOf(const SerializedSubProgram& record, SharedProgramCode* code, const SerializedProgramParameters& common,
                                     GpuProgramNameSet* referencedNames, const StageProgramSource& shader, ShaderProgram* program,
                                     int32_t variantIndex, LocalKeywordState* keywordsOut)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Tiers 0 to 2 must equal the active one, while a higher value fits any: with tier 1 active, 0
    // and 2 are dropped and 3 goes on.
    if (record.m_ShaderHardwareTier <= kHighestTier && record.m_ShaderHardwareTier != caps.activeTier)
        return nullptr;
    const int64_t requirements =
        record.m_UsesLegacyBindChannels ? ConvertLegacyRequirements(record.m_ShaderRequirements) : record.m_ShaderRequirements;
    // One required bit the device lacks is enough: requirements 0x6 against caps 0x2 leave 0x4 and
    // drop the variant.
    if ((uint64_t(requirements) & ~caps.shaderCaps) != 0)
        return nullptr;

    if (record.m_BlobIndex != kNoBlobEntry)
    {
        // Type 0 leaves the decision to the type stored in the blob. Any other unusable type ends
        // here, before the blob is searched.
        if (record.m_GpuProgramType != 0 && !IsGpuProgramTypeUsable(record.m_GpuProgramType))
            return nullptr;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (shader.platformBlobs != nullptr && shader.platformBlobs->FindEntry(record.m_BlobIndex, data, size))
        {
            // Peeking at the type turns an unusable entry away without parsing it.
            const int32_t type = int32_t(PeekCompiledProgramType(data, data + size));
            if (type == 0 || !IsGpuProgramTypeUsable(type))
                return nullptr;
            // Without an open scope the read serves this record alone.
            SharedBlobEntryScope::Entries once;
            SharedBlobEntryScope::Entries* entries = SharedBlobEntryScope::Current();
            // `read` refers into the open scope's map or into `once`, so `once` has to live until
            // the nested build has returned.
            const SharedBlobEntryScope::Entries::Read& read =
                (entries != nullptr ? *entries : once).Find(data, size, {shader.platformBlobs, shader.keywordSpace, record.m_BlobIndex}, shader.label);
            if (read.record != nullptr)
            {
                if (!record.m_UsesLegacyBindChannels)
                    return CreateSubProgramOf(*read.record, read.code, common, referencedNames, shader, program, variantIndex, keywordsOut);
                // The record's channels replace the entry's, for this variant only.
                SerializedSubProgram compiled(*read.record);
                // These changes go to a copy because the cached record also serves other records
                // naming this entry. The legacy flag makes the nested call convert the
                // requirements and map the channels the legacy way.
                compiled.m_Channels.m_SourceMap = record.m_Channels.m_SourceMap;
                compiled.m_Channels.m_Channels = record.m_Channels.m_Channels;
                compiled.m_UsesLegacyBindChannels = true;
                return CreateSubProgramOf(compiled, read.code, common, referencedNames, shader, program, variantIndex, keywordsOut);
            }
            Warn(shader.instanceID, "Failed to load GpuProgram from binary shader data in '%s'.", shader.NameForMessages());
        }
        else if (MainRenderer() != kGfxRendererNull)
            Warn(shader.instanceID, "Failed to find expected binary shader data in '%s'.", shader.NameForMessages());
    }

    // Also reached after a failed blob lookup or read, in which case the record is tried with its
    // own type and code.
    if (!IsGpuProgramTypeUsable(record.m_GpuProgramType))
        return nullptr;
    if (keywordsOut != nullptr)
        *keywordsOut = record.m_KeywordState;
    return BuildSubProgram(record, code, common, referencedNames, shader, program, variantIndex);
}
} // namespace

// Becomes the innermost scope of this thread and remembers the one before it, so scopes must close
// in reverse order on the thread that opened them.
SharedBlobEntryScope::SharedBlobEntryScope() : m_Entries(VISTREL_NEW(Entries, MemLabelId::Shader)()), m_Outer(t_SharedBlobEntries)
{
    t_SharedBlobEntries = this;
}

SharedBlobEntryScope::~SharedBlobEntryScope()
{
    t_SharedBlobEntries = m_Outer;
    VISTREL_DELETE(m_Entries, MemLabelId::Shader);
}

SharedBlobEntryScope::Entries* SharedBlobEntryScope::Current()
{
    return t_SharedBlobEntries != nullptr ? t_SharedBlobEntries->m_Entries : nullptr;
}

bool IsGpuProgramTypeUsable(int32_t type) { return !ShouldSkipGpuProgramType(type); }

ShaderSubProgram* CreateSubProgram(const SerializedSubProgram& record, const SerializedProgramParameters& common,
                                   GpuProgramNameSet* referencedNames, const StageProgramSource& shader, ShaderProgram* program,
                                   int32_t variantIndex, LocalKeywordState* keywordsOut)
{
    return CreateSubProgramOf(record, nullptr, common, referencedNames, shader, program, variantIndex, keywordsOut);
}

ShaderProgram* CreateShaderProgram(const SerializedProgram& serialized, int32_t stage, int32_t programId,
                                   GpuProgramNameSet* referencedNames, const StageProgramSource& shader)
{
    (void)stage;
    const int32_t count = int32_t(serialized.m_SubPrograms.size());
    // Opened only when the caller has no scope, so that an outer one can share its reads across
    // several programs. It lasts until the last variant is built.
    std::optional<SharedBlobEntryScope> entries;
    if (SharedBlobEntryScope::Current() == nullptr)
        entries.emplace();
    ShaderProgram* program = VISTREL_NEW(ShaderProgram, shader.label)(shader.label, count, *shader.keywordSpace);
    program->SetProgramIndex(programId);
    LocalKeywordState keywords(*shader.keywordSpace, MemLabelId::TempAlloc);
    for (const SerializedSubProgram& record : serialized.m_SubPrograms)
    {
        keywords = record.m_KeywordState;
        // The index is the number of variants added so far, so skipped records leave no gap: if
        // the second of three is dropped, the third gets index 1.
        ShaderSubProgram* variant =
            CreateSubProgram(record, serialized.m_CommonParameters, referencedNames, shader, program, program->GetVariantCount(), &keywords);
        if (variant == nullptr)
            continue;
        program->AddSubProgram(variant, keywords);
        program->SetLastGpuProgramType(record.m_GpuProgramType);
    }
    program->ShrinkVariantLists();
    program->UpdateBuiltinKeywordFlag();
    return program;
}
