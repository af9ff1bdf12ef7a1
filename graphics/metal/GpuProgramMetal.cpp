/*
 * Turns a shader stage's source text into Metal functions on demand and keeps what pipeline
 * creation needs to know about them. CreateGpuProgramMetal parses a blob, hands the header over
 * and calls Create, which settles the source and compiles the default function at once. Functions
 * for other remap words are compiled when first asked for, through GetFunction and CompileLibrary,
 * and stay in `functions`. The two GetPipelineProgram methods wrap those functions in records that
 * parallel jobs can share: a once flag guards the plain record and a mutex the remapped ones.
 */
#include "graphics/metal/GpuProgramMetal.h"

#include <algorithm>
#include <cstdio>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxObjectSerial.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalDeviceCreation.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"

namespace
{
// The variant handed to CompileLibrary decides which of the two hull macros is 1; for the default
// both are 0.
constexpr int32_t kVariantDefault = 0;
constexpr int32_t kVariantPrePatchVertex = 1;
constexpr int32_t kVariantHull = 2;
constexpr uint32_t kCounterBindWord = 0x10000;

// Counter slots that the blob's bind words already carry: bits 16-23 of a
// buffer's bind word are 1 + its counter's slot.
void ReadCounterRemap(const GpuProgramParamBlock& params, uint8_t counterRemap[kMetalBufferSlotCount])
{
    for (const GpuProgramBufferEntry& buffer : params.buffers)
    {
        // The unsigned cast keeps the shift below free of sign bits. A word of 0x50003 means slot
        // 3 with value 5, so its counter sits in slot 4.
        const uint32_t word = static_cast<uint32_t>(buffer.bindIndex);
        const uint32_t slot = word & 0xFFFF;
        // A word below 0x10000 has no counter part, so the table entry keeps the value it had.
        if (word >= kCounterBindWord && slot < kMetalBufferSlotCount)
            counterRemap[slot] = static_cast<uint8_t>(word >> 16);
    }
}

// A copy of `params` whose buffers' bind words carry their counter slots.
GpuProgramParamBlock* CopyWithCounterSlots(const GpuProgramParamBlock& params, const uint8_t counterRemap[kMetalBufferSlotCount],
                                           GpuProgramParamBlock** owner)
{
    GpuProgramParamBlock* copy = NewGpuProgramParamBlock(owner);
    *copy = params;
    for (GpuProgramBufferEntry& buffer : copy->buffers)
    {
        // A bind index of -1 reads as slot 0xFFFF, fails the range test and stays -1.
        const uint32_t slot = static_cast<uint32_t>(buffer.bindIndex) & 0xFFFF;
        // The counter value is added with OR: bind index 3 with counterRemap[3] = 5 becomes
        // 0x50003, and a slot without a counter gets 0 added and keeps its word.
        if (slot < kMetalBufferSlotCount)
            buffer.bindIndex = static_cast<int32_t>(static_cast<uint32_t>(buffer.bindIndex) | uint32_t(counterRemap[slot]) << 16);
    }
    return copy;
}

// Takes four bits per entry, lowest first: entry 0 of 0x76543201 is 1 and entry 7 is 7.
int32_t RemapEntry(uint64_t word, int32_t index) { return static_cast<int32_t>((word >> (4 * index)) & 0xF); }
}  // namespace

GpuProgramMetal::GpuProgramMetal(const MetalProgramDeviceInfo& deviceInfo) : m_DeviceInfo(deviceInfo), m_Serial(AllocateGfxObjectSerial())
{
    m_Kind = stageKind;
}

GpuProgramMetal::~GpuProgramMetal()
{
    // Runs before the members are destroyed, so the pipelines go while the functions and records
    // of this program still exist.
    m_PipelineStates.Clear();
}

void GpuProgramMetal::SetLabel(const char* name)
{
    label = name;
    // Functions that already exist are renamed here; those compiled later get the label in
    // GetFunction.
    for (auto& entry : functions)
        if (entry.second != nullptr)
            entry.second->setLabel(label);
    // Pipelines made from now on take the new name.
    m_PipelineProgram.label = label;
    // Jobs insert into this map under the same mutex, and an insertion during the loop could
    // invalidate its iterator.
    std::lock_guard<std::mutex> guard(m_RemappedMutex);
    for (auto& entry : m_RemappedPipelinePrograms)
        entry.second.label = label;
}

const MetalPipelineProgram& GpuProgramMetal::GetPipelineProgram()
{
    // Parallel render jobs may be the first to draw with the program, several at once.
    std::call_once(m_PipelineProgramMade, [this] {
        MetalPipelineProgram& record = m_PipelineProgram;
        // The record takes the shared pointer from the cache, not the raw one, so it holds the
        // function alive. After a failed compile the function stays null, and the once flag means
        // this block does not run again.
        if (GetFunction(kMetalNoRemap) != nullptr)
            record.function = functions[kMetalNoRemap];
        record.label = label;
        record.outputMask = header.outputMask;
        record.inputChannelMask = GetVertexInputMask();
        std::copy(GetAttributeMap(), GetAttributeMap() + kVertexChannelCount, record.attributeIndex);
        record.declaresTopology = (header.flags & kMetalProgramNeedsInputTopology) != 0;
    });
    return m_PipelineProgram;
}

const MetalPipelineProgram& GpuProgramMetal::GetPipelineProgram(uint64_t remapWord)
{
    if (remapWord == kMetalNoRemap)
        return GetPipelineProgram();
    // Fetched before the lock on purpose: the default compile also inserts into `functions`, and
    // finishing it first keeps it from overlapping a remapped compile that comes through here.
    const MetalPipelineProgram& plain = GetPipelineProgram();
    // Parallel render jobs inside a native pass ask at once, and compile the
    // function on first use; a record stays in place for the draws using it.
    std::lock_guard<std::mutex> guard(m_RemappedMutex);
    // References into an unordered_map survive rehashing, so the record returned stays valid after
    // the lock is released and other words are added.
    auto found = m_RemappedPipelinePrograms.find(remapWord);
    if (found != m_RemappedPipelinePrograms.end())
        return found->second;
    MetalPipelineProgram record = plain;
    // A failed compile is recorded too, as a null function, so later requests for the word get
    // that record and do not compile again here.
    record.function = GetFunction(remapWord) != nullptr ? functions[remapWord] : nullptr;
    return m_RemappedPipelinePrograms.emplace(remapWord, std::move(record)).first->second;
}

bool GpuProgramMetal::HasStage(int32_t stage) const
{
    // Stages 4 and 5 have no program object of their own here: a vertex program answers for both
    // once GetFunction has found its patch kernel, so the answer can change with the first
    // compile.
    switch (stage)
    {
        case 1:
            return stageKind == kMetalProgramVertex;
        case 2:
            return stageKind == kMetalProgramFragment;
        case 4:
        case 5:
            return stageKind == kMetalProgramVertex && patchKernel != nullptr;
        default:
            return false;
    }
}

// The header must be filled in before the call, because its flags choose how counters are handled
// here and how tessellation is set up in GetFunction. The entry and text are copied into the
// program's own strings.
void GpuProgramMetal::Create(int32_t type, std::string_view entry, std::string_view text, const GpuProgramParamBlock* params,
                             GpuProgramParamBlock** upgradedParams)
{
    stageKind = type == kGpuProgramMetalVertex ? kMetalProgramVertex : kMetalProgramFragment;
    m_Kind = stageKind;
    bool upgraded = false;
    // Source that already keeps its counters apart is used unchanged, and only the slot table is
    // read from the bind words. Other source goes through the upgrade, which fills both the new
    // source and the table.
    if ((header.flags & kMetalProgramSeparateCounters) != 0)
    {
        if (params != nullptr)
            ReadCounterRemap(*params, counterRemap);
    }
    else
    {
        std::string error;
        upgraded = UpgradeCounterBuffers(text.data(), text.size(), source, counterRemap, error);
        if (upgraded && params != nullptr && upgradedParams != nullptr)
            CopyWithCounterSlots(*params, counterRemap, upgradedParams);
        // Marking the program here makes the GetFunction call at the end return null without
        // trying to compile.
        if (!error.empty())
        {
            PrintLongTextToConsole(error.c_str());
            m_NotSupported = true;
        }
        // From here on the source counts as having separate counters, whichever branch it came
        // through.
        header.flags |= kMetalProgramSeparateCounters;
    }
    if (!upgraded)
        source.assign(text);
    entryName.assign(entry);
    // The default function is compiled right away, so a broken shader is known at creation and not
    // at its first draw.
    if (GetFunction(kMetalNoRemap) == nullptr)
        m_NotSupported = true;
}

bool GpuProgramMetal::CreateFromSource(int32_t kind, std::string_view text, std::string_view entry)
{
    stageKind = kind == kMetalProgramVertex ? kMetalProgramVertex : kMetalProgramFragment;
    m_Kind = stageKind;
    source.assign(text);
    entryName.assign(entry);
    // Unlike Create, a failure here does not mark the program as not supported, so a later
    // GetFunction compiles again.
    return GetFunction(kMetalNoRemap) != nullptr;
}

std::string BuildMetalLibrarySource(std::string_view source, uint64_t remapWord)
{
    if (remapWord == kMetalNoRemap)
        return std::string(source);
    char lines[160];
    // The low half of the word feeds XLT_REMAP_I and the high half XLT_REMAP_O. The word
    // 0x7654321076543201 gives {1,0,2,3,4,5,6,7} for the first and {0,1,2,3,4,5,6,7} for the
    // second.
    const uint64_t in = remapWord & 0xFFFFFFFFu;
    const uint64_t out = remapWord >> 32;
    std::snprintf(lines, sizeof(lines), "#define XLT_REMAP_I {%d,%d,%d,%d,%d,%d,%d,%d}\n#define XLT_REMAP_O {%d,%d,%d,%d,%d,%d,%d,%d}",
                  RemapEntry(in, 0), RemapEntry(in, 1), RemapEntry(in, 2), RemapEntry(in, 3), RemapEntry(in, 4), RemapEntry(in, 5),
                  RemapEntry(in, 6), RemapEntry(in, 7), RemapEntry(out, 0), RemapEntry(out, 1), RemapEntry(out, 2), RemapEntry(out, 3),
                  RemapEntry(out, 4), RemapEntry(out, 5), RemapEntry(out, 6), RemapEntry(out, 7));
    std::string text(lines);
    // Without this line break the first line of the source would become part of the second define.
    text += '\n';
    text.append(source);
    return text;
}

std::shared_ptr<MTLLibrary> GpuProgramMetal::CompileLibrary(uint64_t remapWord, int32_t variant) const
{
    if (m_DeviceInfo.device == nullptr)
        return nullptr;
    MTLCompileOptions options;
    // A plain text search: the marker turns fast math off wherever it stands in the source, even
    // inside a comment.
    options.fastMathEnabled = source.find("ZEROZA_DISABLE_FASTMATH") == std::string::npos;
    // The macros are defined as 1 or 0 in every compile, so the source can test their value and
    // not just whether they exist.
    options.preprocessorMacros["ZEROZA_SUPPORT_INDIRECT_BUFFERS"] = m_DeviceInfo.supportsIndirectBuffers ? "1" : "0";
    options.preprocessorMacros["ZEROZA_SUPPORT_LOD_QUERY"] = m_DeviceInfo.supportsLodQuery ? "1" : "0";
    options.preprocessorMacros["MSL_PRE_HULL_VERTEX_SHADER"] = variant == kVariantPrePatchVertex ? "1" : "0";
    options.preprocessorMacros["MSL_HULL_SHADER"] = variant == kVariantHull ? "1" : "0";

    const std::string text = BuildMetalLibrarySource(source, remapWord);
    NSErrorPtr error;
    std::shared_ptr<MTLLibrary> library = m_DeviceInfo.device->newLibraryWithSource(text, options, &error);
    // Metal also reports warnings through the error object while still giving a library, so an
    // error is printed but does not decide the result.
    if (error != nullptr)
    {
        PrintToConsole("%s\n%s\n\n", error->localizedDescription().empty() ? "<unknown>" : error->localizedDescription().c_str(),
                       error->localizedFailureReason().c_str());
        // Prints the text as compiled, remap lines included, so the positions in the message match
        // it.
        PrintLongTextToConsole(text.c_str());
    }
    return library;
}

namespace
{
std::shared_ptr<MTLFunction> GetEntryPoint(MTLLibrary& library, const std::string& name)
{
    std::shared_ptr<MTLFunction> function = library.newFunctionWithName(name);
    if (function == nullptr)
        PrintToConsole("Metal: Failed to get shader entry point '%s'\n", name.c_str());
    return function;
}
}  // namespace

// Only successes are cached, so a word whose library failed is compiled again at the next request
// unless the program was marked as not supported.
MTLFunction* GpuProgramMetal::GetFunction(uint64_t remapWord)
{
    if (m_NotSupported)
        return nullptr;
    auto found = functions.find(remapWord);
    if (found != functions.end())
        return found->second.get();
    std::shared_ptr<MTLLibrary> library = CompileLibrary(remapWord, kVariantDefault);
    if (library == nullptr)
        return nullptr;
    std::shared_ptr<MTLFunction> function = GetEntryPoint(*library, entryName);
    if (function == nullptr)
        return nullptr;
    if (!label.empty())
        function->setLabel(label);
    functions.emplace(remapWord, function);

    // Everything below applies to vertex functions that take patches; other functions are complete
    // here.
    if (stageKind != kMetalProgramVertex || !m_DeviceInfo.supportsTessellation || function->patchType() == MTLPatchTypeNone)
        return function.get();
    patchType = function->patchType();
    controlPointCount = static_cast<int32_t>(function->patchControlPointCount());
    ApplyTessellationDefaults(header, controlPointCount);
    // In the compute form the same source is compiled twice more with a different macro set, and
    // the kernels are looked up by fixed names, not by entryName.
    if (HasTessellationComputeForm())
    {
        std::shared_ptr<MTLLibrary> prePatch = CompileLibrary(remapWord, kVariantPrePatchVertex);
        if (prePatch == nullptr)
            return nullptr;
        prePatchVertexKernel = GetEntryPoint(*prePatch, "prePatchVertexKernel");
        std::shared_ptr<MTLLibrary> hull = CompileLibrary(remapWord, kVariantHull);
        if (hull == nullptr)
            return nullptr;
        patchKernel = GetEntryPoint(*hull, "patchKernel");
        tessFactorStepFunction = 1;
    }
    else if (std::shared_ptr<MTLFunction> kernel = library->newFunctionWithName("patchKernel"))
    {
        // The kernel comes from the library already compiled. The lookup bypasses GetEntryPoint,
        // so a source without this kernel prints nothing and leaves patchKernel as it was.
        patchKernel = std::move(kernel);
        tessFactorStepFunction = 1;
    }
    return function.get();
}

void ApplyTessellationDefaults(MetalProgramBlobHeader& header, int32_t controlPointCount)
{
    // Integer division: 4 control points give 8 patches, 3 give 10, and more than 32 give 0. A
    // count of 0 or less is caught before the division.
    if (header.patchesPerThreadgroup == 0)
        header.patchesPerThreadgroup = controlPointCount > 0 ? 32 / controlPointCount : 0;
    // A factor of 7 becomes 8 and 0 becomes 64. Values already filled in are even and nonzero, so
    // running this again for another remap word leaves them alone.
    if (header.maxTessFactor == 0)
        header.maxTessFactor = 64;
    else if ((header.maxTessFactor & 1) != 0)
        header.maxTessFactor += 1;
}

MetalProgramDeviceInfo GetMetalProgramDeviceInfo()
{
    MetalProgramDeviceInfo info;
    info.device = GetMetalDevice();
    // Without a device the capabilities are not consulted, and CompileLibrary later returns null
    // for programs made with this answer.
    if (info.device == nullptr)
        return info;
    const GraphicsCaps& caps = GetGraphicsCaps();
    info.supportsIndirectBuffers = caps.hasIndirectArguments;
    // Every device this runs on answers level-of-detail queries.
    info.supportsLodQuery = true;
    info.supportsTessellation = caps.hasTessellation;
    info.supportsProgrammableSamplePositions = caps.hasProgrammableSamplePositions;
    return info;
}

GpuProgram* CreateGpuProgramMetal(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data)
{
    return CreateGpuProgramMetal(type, blob, size, data, GetMetalProgramDeviceInfo());
}

// Each path returns the program object, so a caller learns of a failure from the program's state
// and not from a null pointer.
GpuProgram* CreateGpuProgramMetal(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data,
                                  const MetalProgramDeviceInfo& deviceInfo)
{
    GpuProgramMetal* program = VISTREL_NEW(GpuProgramMetal, MemLabelId::GfxDevice)(deviceInfo);
    program->TakeCreationData(data);
    // Set before parsing, so a program returned early for an empty or malformed blob still reports
    // its stage.
    program->stageKind = type == kGpuProgramMetalVertex ? kMetalProgramVertex : kMetalProgramFragment;
    MetalProgramBlob parsed;
    const MetalProgramBlobStatus status = ParseMetalProgramBlob(blob, size, parsed);
    // An empty blob gives a program without source that is not marked as not supported.
    if (status == MetalProgramBlobStatus::kEmpty)
        return program;
    if (status == MetalProgramBlobStatus::kMalformed)
    {
        LogFormat(kLogError, "Metal: the program blob of '%s' is malformed (%zu bytes)", data.shaderName != nullptr ? data.shaderName : "<unknown>",
                  size);
        program->MarkNotSupported();
        return program;
    }
    // Must come before Create, which reads the flags and may add to them.
    program->header = parsed.header;
    program->Create(type, parsed.entryName, parsed.source, data.params, data.upgradedParams);
    // Only a warning: the program stays usable.
    if ((program->header.flags & kMetalProgramUsesSamplePosition) != 0 && !deviceInfo.supportsProgrammableSamplePositions)
        LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                  "%s '%s' uses GetSamplePosition, but GPU does not support programmable samples position.The result might be different from "
                  "the real sample position.",
                  type == kGpuProgramMetalVertex ? "Vertex Shader" : "Fragment Shader", data.shaderName != nullptr ? data.shaderName : "<unknown>");
    return program;
}
