#include "graphics/shaders/ValueStreamPlan.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/TexEnv.h"

namespace
{
// Few programs and sheets are in use on one thread at a time.
constexpr size_t kPlanSlots = 64;

// Initial-exec and trivially built: every stream build reaches it, so no
// lookup through the dynamic TLS resolver (which the guard of a cache with a
// constructor takes), and no load of the cache's own pointer.
thread_local ValueStreamPlan* t_Slots __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

constinit thread_local ValueStreamPlan* t_LastValueStreamPlan __attribute__((tls_model("initial-exec"))) = nullptr;

namespace
{
struct PlanCache
{
    ~PlanCache()
    {
        t_Slots = nullptr;
        t_LastValueStreamPlan = nullptr;
    }

    std::unique_ptr<ValueStreamPlan[]> slots{new ValueStreamPlan[kPlanSlots]};
};
thread_local PlanCache t_Cache __attribute__((tls_model("initial-exec")));

// Layout versions are small counters; the defaults rarely change, a clash only replaces a plan.
size_t SlotOf(const ValueStreamPlanKey& key)
{
    const uint64_t mixed = (key.block * 0x9E3779B97F4A7C15ull) ^ (key.own * 0xC2B2AE3D27D4EB4Full) ^ (key.global * 0x165667B19E3779F9ull);
    return size_t(mixed >> 58);
}
static_assert(kPlanSlots == 64, "the slot is the top six bits of the mix");

constexpr uint32_t kValueSizes[] = {4, 16, 64};

bool IsValueSize(uint32_t size)
{
    return std::find(std::begin(kValueSizes), std::end(kValueSizes), size) != std::end(kValueSizes);
}

// One record: the value's word, then its kSize bytes, moved in registers of
// up to kMove bytes (vector types: a matrix takes one 64-byte or two 32-byte
// moves where the function is built for them, four 16-byte ones elsewhere). The data are read
// before the stores, which could alias the plan for all the compiler knows.
template <uint32_t kSize, uint32_t kMove>
__attribute__((always_inline)) inline void WriteRecord(uint8_t* at, const ValueStreamPlanResolved value)
{
    if constexpr (kSize == sizeof(uint32_t))
    {
        // A scalar and its word make one little-endian 8-byte store instead of two.
        uint32_t scalar;
        std::memcpy(&scalar, value.from, sizeof(scalar));
        const uint64_t record = uint64_t(scalar) << 32 | value.lead;
        std::memcpy(at, &record, sizeof(record));
    }
    else
    {
        constexpr uint32_t kPart = kSize < kMove ? kSize : kMove;
        typedef uint8_t Part __attribute__((vector_size(kPart)));
        Part parts[kSize / kPart];
        for (uint32_t i = 0; i < kSize / kPart; ++i)
            std::memcpy(&parts[i], value.from + i * kPart, kPart);
        const uint32_t lead = uint32_t(value.lead);
        std::memcpy(at, &lead, sizeof(lead));
        for (uint32_t i = 0; i < kSize / kPart; ++i)
            std::memcpy(at + sizeof(uint32_t) + i * kPart, &parts[i], kPart);
    }
}

// Kept bytes are copied in chunks of one vector at fixed offsets.
constexpr uint32_t kKeptChunk = 32;

constexpr uint32_t kPieceRecords = 16;
static_assert(sizeof(kValueSizes) / sizeof(kValueSizes[0]) == 3, "a piece's kind holds one of three size classes");
// Scalars and vectors (the first two size classes) go in groups of four records.
constexpr uint32_t kGroupRecords = 4;
constexpr uint32_t kGroupedClasses = 2;
constexpr uint32_t kPieceGroups = 8;
constexpr uint32_t kFirstGroupKind = 3 * kPieceRecords;
// The lanes of a group's words that hold its records' words, in record order.
constexpr uint32_t kGroupLanes[kGroupedClasses][kGroupRecords] = {{0, 2, 4, 6}, {0, 5, 2, 7}};

typedef uint32_t Words4 __attribute__((vector_size(16)));
typedef uint32_t Words8 __attribute__((vector_size(32)));
typedef uint32_t Words16 __attribute__((vector_size(64)));

__attribute__((always_inline)) inline uint32_t LoadWord(const uint8_t* from)
{
    uint32_t word;
    std::memcpy(&word, from, sizeof(word));
    return word;
}

__attribute__((always_inline)) inline Words4 LoadVector(const uint8_t* from)
{
    Words4 vector;
    std::memcpy(&vector, from, sizeof(vector));
    return vector;
}

// Four records back to back from `at`: scalars make one 32-byte store, their
// words at the even lanes; vectors two 32-byte stores and the last vector's
// own, the words blended in at the lanes of kGroupLanes, or with 64-byte
// moves one store of the words and the first three vectors and the last
// vector's own.
template <uint32_t kSize, uint32_t kMove>
__attribute__((always_inline)) inline void WriteGroup(uint8_t* at, const ValueStreamPlanResolved* value, const ValueStreamPlanGroupWords& group)
{
    Words8 words;
    std::memcpy(&words, group.words, sizeof(words));
    if constexpr (kSize == sizeof(uint32_t))
    {
        const Words8 scalars = {0, LoadWord(value[0].from), 0, LoadWord(value[1].from), 0, LoadWord(value[2].from), 0, LoadWord(value[3].from)};
        const Words8 records = __builtin_shufflevector(words, scalars, 0, 9, 2, 11, 4, 13, 6, 15);
        std::memcpy(at, &records, sizeof(records));
    }
    else
    {
        static_assert(kSize == sizeof(Words4), "vector groups");
        // Named, not an array: the compiler keeps them in registers.
        const Words4 first = LoadVector(value[0].from), second = LoadVector(value[1].from), third = LoadVector(value[2].from),
                     fourth = LoadVector(value[3].from);
        const Words8 firstTwo = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
        if constexpr (kMove == 64)
        {
            // {word 0, vector 0, word 1, vector 1, word 2, vector 2, word 3}, then vector 3.
            const Words16 firstThree = __builtin_shufflevector(firstTwo, __builtin_shufflevector(third, third, 0, 1, 2, 3, -1, -1, -1, -1), 0, 1, 2,
                                                               3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1);
            const Words16 wideWords = __builtin_shufflevector(words, words, 0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
            const Words16 records = __builtin_shufflevector(firstThree, wideWords, 16, 0, 1, 2, 3, 21, 4, 5, 6, 7, 18, 8, 9, 10, 11, 23);
            std::memcpy(at, &records, sizeof(records));
            std::memcpy(at + sizeof(records), &fourth, sizeof(fourth));
            return;
        }
        const Words8 middleTwo = __builtin_shufflevector(second, third, 0, 1, 2, 3, 4, 5, 6, 7);
        // {word 0, vector 0, word 1, half of vector 1}, {its other half, word 2, vector 2, word 3}.
        const Words8 front = __builtin_shufflevector(firstTwo, words, 8, 0, 1, 2, 3, 13, 4, 5);
        const Words8 middle = __builtin_shufflevector(middleTwo, words, 2, 3, 10, 4, 5, 6, 7, 15);
        std::memcpy(at, &front, sizeof(front));
        std::memcpy(at + sizeof(front), &middle, sizeof(middle));
        std::memcpy(at + 2 * sizeof(front), &fourth, sizeof(fourth));
    }
}

// Each piece's records, written back to front from its end: a piece of n
// records jumps to the n-th write of its size's run and falls through the rest.
template <uint32_t kMove>
__attribute__((always_inline)) inline void WriteKeptAndPiecesInline(uint8_t* out, const ValueStreamPlan& plan)
{
    static_assert(kPieceRecords == 16 && kPieceGroups == 8, "a run below holds sixteen writes, or eight groups");
    // Chunks first: they may reach into bytes the pieces write.
    for (const uint32_t at : plan.keptChunks)
    {
        // A vector, not an array: one move each way, not a trip through the stack.
        Words8 chunk;
        std::memcpy(&chunk, plan.bytes.data() + at, sizeof(chunk));
        std::memcpy(out + at, &chunk, sizeof(chunk));
    }
    const ValueStreamPlanResolved* const from = plan.resolved.data();
    const ValueStreamPlanGroupWords* const groups = plan.groupWords.data();
    const ValueStreamPlanPiece* const end = plan.pieces.data() + plan.pieces.size();
    for (const ValueStreamPlanPiece* piece = plan.pieces.data(); piece != end; ++piece)
    {
        uint8_t* const endAt = out + piece->end;
        const ValueStreamPlanResolved* const last = from + piece->last;
        const ValueStreamPlanGroupWords* const lastGroup = groups + piece->groups;
#define VISTREL_RECORD(sizeClass, n) \
    case sizeClass * kPieceRecords + n - 1: \
        WriteRecord<kValueSizes[sizeClass], kMove>(endAt - n * (sizeof(uint32_t) + kValueSizes[sizeClass]), last[-n]);
#define VISTREL_RUN(sizeClass) \
    VISTREL_RECORD(sizeClass, 16) [[fallthrough]]; VISTREL_RECORD(sizeClass, 15) [[fallthrough]]; \
    VISTREL_RECORD(sizeClass, 14) [[fallthrough]]; VISTREL_RECORD(sizeClass, 13) [[fallthrough]]; \
    VISTREL_RECORD(sizeClass, 12) [[fallthrough]]; VISTREL_RECORD(sizeClass, 11) [[fallthrough]]; \
    VISTREL_RECORD(sizeClass, 10) [[fallthrough]]; VISTREL_RECORD(sizeClass, 9) [[fallthrough]]; \
    VISTREL_RECORD(sizeClass, 8) [[fallthrough]]; VISTREL_RECORD(sizeClass, 7) [[fallthrough]]; \
    VISTREL_RECORD(sizeClass, 6) [[fallthrough]]; VISTREL_RECORD(sizeClass, 5) [[fallthrough]]; \
    VISTREL_RECORD(sizeClass, 4) [[fallthrough]]; VISTREL_RECORD(sizeClass, 3) [[fallthrough]]; \
    VISTREL_RECORD(sizeClass, 2) [[fallthrough]]; VISTREL_RECORD(sizeClass, 1) break;
#define VISTREL_GROUP(sizeClass, n) \
    case kFirstGroupKind + sizeClass * kPieceGroups + n - 1: \
        WriteGroup<kValueSizes[sizeClass], kMove>(endAt - n * kGroupRecords * (sizeof(uint32_t) + kValueSizes[sizeClass]), last - n * kGroupRecords, \
                                           lastGroup[-n]);
#define VISTREL_GROUP_RUN(sizeClass) \
    VISTREL_GROUP(sizeClass, 8) [[fallthrough]]; VISTREL_GROUP(sizeClass, 7) [[fallthrough]]; \
    VISTREL_GROUP(sizeClass, 6) [[fallthrough]]; VISTREL_GROUP(sizeClass, 5) [[fallthrough]]; \
    VISTREL_GROUP(sizeClass, 4) [[fallthrough]]; VISTREL_GROUP(sizeClass, 3) [[fallthrough]]; \
    VISTREL_GROUP(sizeClass, 2) [[fallthrough]]; VISTREL_GROUP(sizeClass, 1) break;
        switch (piece->kind)
        {
            VISTREL_RUN(0)
            VISTREL_RUN(1)
            VISTREL_RUN(2)
            VISTREL_GROUP_RUN(0)
            VISTREL_GROUP_RUN(1)
            default:
                // Only AddPieces makes kinds.
                __builtin_unreachable();
        }
#undef VISTREL_GROUP_RUN
#undef VISTREL_GROUP
#undef VISTREL_RUN
#undef VISTREL_RECORD
    }
}

__attribute__((noinline)) void WriteKeptAndPiecesGeneric(uint8_t* out, const ValueStreamPlan& plan)
{
    WriteKeptAndPiecesInline<16>(out, plan);
}

#if defined(__x86_64__) || defined(__i386__)
// Matrices and kept chunks in 32-byte moves, and the groups' lanes in single
// shuffles, where the processor has them.
__attribute__((target("avx2"))) void WriteKeptAndPiecesAvx2(uint8_t* out, const ValueStreamPlan& plan)
{
    WriteKeptAndPiecesInline<32>(out, plan);
}
// Matrices in one move each, and a vector group's first 64 bytes in one store.
__attribute__((target("avx512f,avx512vl"))) void WriteKeptAndPiecesAvx512(uint8_t* out, const ValueStreamPlan& plan)
{
    WriteKeptAndPiecesInline<64>(out, plan);
}
#endif

typedef void (*KeptAndPiecesWriter)(uint8_t* out, const ValueStreamPlan& plan);

// Null where the processor lacks the moves.
KeptAndPiecesWriter WriterFor(ValueStreamReplayMoves moves)
{
    switch (moves)
    {
#if defined(__x86_64__) || defined(__i386__)
        case ValueStreamReplayMoves::k64:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? WriteKeptAndPiecesAvx512 : nullptr;
        case ValueStreamReplayMoves::k32:
            return __builtin_cpu_supports("avx2") ? WriteKeptAndPiecesAvx2 : nullptr;
#else
        case ValueStreamReplayMoves::k64:
        case ValueStreamReplayMoves::k32:
            return nullptr;
#endif
        case ValueStreamReplayMoves::k16:
            return WriteKeptAndPiecesGeneric;
    }
    return nullptr;
}

void ChooseWriterAndWrite(uint8_t* out, const ValueStreamPlan& plan);
// Starts at the chooser, so that no replay depends on the order of start-up code.
constinit std::atomic<KeptAndPiecesWriter> s_WriteKeptAndPieces{ChooseWriterAndWrite};

// The first replay takes the widest moves, unless a width was selected before.
void ChooseWriterAndWrite(uint8_t* out, const ValueStreamPlan& plan)
{
    KeptAndPiecesWriter chooser = ChooseWriterAndWrite;
    s_WriteKeptAndPieces.compare_exchange_strong(chooser, WriterFor(WidestValueStreamReplayMoves()), std::memory_order_relaxed);
    s_WriteKeptAndPieces.load(std::memory_order_relaxed)(out, plan);
}

// A piece of `count` records from `values[first]`, or of that many groups.
void AddPiece(const dynamic_array<ValueStreamPlanValue>& values, uint32_t first, uint32_t count, uint32_t kind, uint32_t groups,
              dynamic_array<ValueStreamPlanPiece>& pieces)
{
    const ValueStreamPlanValue& last = values[first + count - 1];
    pieces.push_back({last.to + last.size, first + count, kind, groups});
}

// Cuts values sorted by stream offset into pieces of back-to-back records of
// one size: scalars and vectors in groups, with the records left over after
// them in a piece of their own.
void AddPieces(const dynamic_array<ValueStreamPlanValue>& values, dynamic_array<ValueStreamPlanPiece>& pieces,
               dynamic_array<ValueStreamPlanGroupWords>& groupWords)
{
    constexpr uint32_t kWord = sizeof(uint32_t);
    for (uint32_t first = 0; first < uint32_t(values.size());)
    {
        const uint32_t size = values[first].size;
        const uint32_t sizeClass = uint32_t(std::find(std::begin(kValueSizes), std::end(kValueSizes), size) - std::begin(kValueSizes));
        const bool grouped = sizeClass < kGroupedClasses;
        const uint32_t limit = grouped ? kPieceGroups * kGroupRecords : kPieceRecords;
        uint32_t count = 1;
        while (count < limit && first + count < uint32_t(values.size()) && values[first + count].size == size
               && values[first + count - 1].to + size + kWord == values[first + count].to)
            ++count;
        const uint32_t groups = grouped ? count / kGroupRecords : 0;
        if (groups != 0)
        {
            for (uint32_t group = 0; group < groups; ++group)
            {
                ValueStreamPlanGroupWords& words = groupWords.emplace_back();
                for (uint32_t i = 0; i < kGroupRecords; ++i)
                    words.words[kGroupLanes[sizeClass][i]] = values[first + group * kGroupRecords + i].lead;
            }
            AddPiece(values, first, groups * kGroupRecords, kFirstGroupKind + sizeClass * kPieceGroups + groups - 1, uint32_t(groupWords.size()), pieces);
        }
        const uint32_t left = count - groups * kGroupRecords;
        if (left != 0)
            AddPiece(values, first + groups * kGroupRecords, left, sizeClass * kPieceRecords + left - 1, 0, pieces);
        first += count;
    }
}

// Appends chunks that cover the bytes of `covered` that are false, the last
// of a run ending at the run's end or, past the stream's end, at the stream's.
// A run the previous chunk already reaches into is not stored twice.
void AddKeptChunks(const dynamic_array<bool>& covered, dynamic_array<uint32_t>& chunks)
{
    const uint32_t size = uint32_t(covered.size());
    uint32_t chunksEnd = 0;
    for (uint32_t at = 0; at < size;)
    {
        if (covered[at])
        {
            ++at;
            continue;
        }
        uint32_t end = at + 1;
        while (end < size && !covered[end])
            ++end;
        for (uint32_t chunk = std::max(at, chunksEnd); chunk < end; chunk += kKeptChunk)
        {
            const uint32_t start = std::min(chunk, size - kKeptChunk);
            chunks.push_back(start);
            chunksEnd = start + kKeptChunk;
        }
        at = end;
    }
}
}  // namespace

void ValueStreamPlan::Clear()
{
    valid = false;
    bytes.clear();
    values.clear();
    pieces.clear();
    groupWords.clear();
    copies.clear();
    textureFits.clear();
    keptChunks.clear();
    resolved.clear();
    // A value's source is never null, so the next replay resolves.
    std::fill(resolvedBases, resolvedBases + kPlanSourceCount, nullptr);
}

namespace
{
// The source holding `data`, kPlanSourceCount for none.
uint32_t SourceHolding(const ValueStreamPlanSources& sources, const uint8_t* data)
{
    for (uint32_t i = 0; i < kPlanSourceCount; ++i)
    {
        const uint8_t* base = sources.base[i];
        if (base != nullptr && !std::less<const uint8_t*>()(data, base) && std::less<const uint8_t*>()(data, base + sources.size[i]))
            return i;
    }
    return kPlanSourceCount;
}
}

void ValueStreamPlan::NoteCopy(const ValueStreamPlanSources& sources, const void* source, size_t size, uint32_t to)
{
    const uint8_t* data = static_cast<const uint8_t*>(source);
    const uint32_t i = SourceHolding(sources, data);
    if (i != kPlanSourceCount)
        copies.push_back({i, uint32_t(data - sources.base[i]), to, uint32_t(size)});
}

namespace
{
// A sheet's texture value or a builtin texture value, as far as fitting goes.
ValueStreamPlanTextureFit ReadTextureFit(uint32_t source, const uint8_t* data)
{
    if (source == kPlanSourceBuiltins)
    {
        BuiltinTextureValue value;
        std::memcpy(&value, data, sizeof(value));
        return {source, 0, int32_t(value.dimension), value.texture != 0};
    }
    TexEnv value;
    std::memcpy(&value, data, sizeof(value));
    return {source, 0, value.dimension, value.texture != 0};
}
}  // namespace

void ValueStreamPlan::NoteTextureFit(const ValueStreamPlanSources& sources, const void* texture)
{
    const uint8_t* data = static_cast<const uint8_t*>(texture);
    const uint32_t i = SourceHolding(sources, data);
    assert(i != kPlanSourceCount && "textures come from the sheets or the builtins");
    ValueStreamPlanTextureFit fit = ReadTextureFit(i, data);
    fit.from = uint32_t(data - sources.base[i]);
    textureFits.push_back(fit);
}

bool ValueStreamPlan::CheckTextureFits(const uint8_t* own, const uint8_t* global, const uint8_t* builtins) const
{
    const uint8_t* const bases[kPlanSourceCount] = {own, global, builtins};
    for (const ValueStreamPlanTextureFit& fit : textureFits)
    {
        const ValueStreamPlanTextureFit now = ReadTextureFit(fit.source, bases[fit.source] + fit.from);
        if (now.dimension != fit.dimension || now.set != fit.set)
            return false;
    }
    return true;
}

void ValueStreamPlan::Finish(const uint8_t* stream, size_t size)
{
    bytes.assign(stream, stream + size);
    dynamic_array<bool> covered(MemLabelId::TempAlloc);
    covered.resize_initialized(size, false);
    for (const ValueStreamPlanCopy& copy : copies)
        std::fill_n(covered.data() + copy.to, copy.size, true);
    dynamic_array<ValueStreamPlanCopy> others(MemLabelId::Shader);
    for (const ValueStreamPlanCopy& copy : copies)
    {
        const uint32_t leadAt = copy.to - uint32_t(sizeof(uint32_t));
        if (!IsValueSize(copy.size) || copy.to < sizeof(uint32_t) || std::find(covered.data() + leadAt, covered.data() + copy.to, true) != covered.data() + copy.to)
        {
            others.push_back(copy);
            continue;
        }
        std::fill_n(covered.data() + leadAt, sizeof(uint32_t), true);
        uint32_t lead = 0;
        std::memcpy(&lead, stream + leadAt, sizeof(lead));
        values.push_back({copy.source, copy.from, copy.to, copy.size, lead});
    }
    copies = std::move(others);
    std::sort(values.begin(), values.end(), [](const ValueStreamPlanValue& a, const ValueStreamPlanValue& b) { return a.to < b.to; });
    AddPieces(values, pieces, groupWords);
    if (size >= kKeptChunk)
        AddKeptChunks(covered, keptChunks);
    replaysWithCalls = !copies.empty() || size < kKeptChunk;
}

void ValueStreamPlan::Resolve(const uint8_t* own, const uint8_t* global, const uint8_t* builtins)
{
    const uint8_t* const bases[kPlanSourceCount] = {own, global, builtins};
    resolved.clear();
    resolved.reserve(values.size());
    for (const ValueStreamPlanValue& value : values)
        resolved.push_back({bases[value.source] + value.from, value.lead});
    std::copy(bases, bases + kPlanSourceCount, resolvedBases);
}

void ValueStreamPlan::WriteCopies(uint8_t* out, const uint8_t* own, const uint8_t* global, const uint8_t* builtins) const
{
    const uint8_t* const bases[kPlanSourceCount] = {own, global, builtins};
    for (const ValueStreamPlanCopy& copy : copies)
        std::memcpy(out + copy.to, bases[copy.source] + copy.from, copy.size);
}

void ValueStreamPlan::Replay(const uint8_t* own, const uint8_t* global, const uint8_t* builtins, dynamic_array<uint8_t>& stream,
                             bool* usedDefaultTexture)
{
    // Sheets keep their value buffers between builds and streams their storage:
    // a moved sheet, a stream to grow, copies of other sizes or a stream
    // shorter than a kept chunk take the way with calls, so that this one
    // needs no frame.
    const bool moved = own != resolvedBases[kPlanSourceOwn] || global != resolvedBases[kPlanSourceGlobal] || builtins != resolvedBases[kPlanSourceBuiltins];
    if (moved || stream.size() + bytes.size() > stream.capacity() || replaysWithCalls)
    {
        ReplayWithCalls(own, global, builtins, stream, usedDefaultTexture);
        return;
    }
    WriteKeptAndPieces(Append(stream, usedDefaultTexture));
}

void ValueStreamPlan::ReplayWithCalls(const uint8_t* own, const uint8_t* global, const uint8_t* builtins, dynamic_array<uint8_t>& stream,
                                      bool* usedDefaultTexture)
{
    if (own != resolvedBases[kPlanSourceOwn] || global != resolvedBases[kPlanSourceGlobal] || builtins != resolvedBases[kPlanSourceBuiltins])
        Resolve(own, global, builtins);
    uint8_t* out = Append(stream, usedDefaultTexture);
    // Kept chunks may reach into bytes the others write; copies and pieces write bytes of their own.
    // A stream shorter than a chunk has none: all its bytes first.
    if (bytes.size() < kKeptChunk)
        std::memcpy(out, bytes.data(), bytes.size());
    WriteKeptAndPieces(out);
    WriteCopies(out, own, global, builtins);
}

inline uint8_t* ValueStreamPlan::Append(dynamic_array<uint8_t>& stream, bool* usedDefaultTexture) const
{
    if (usedDefaultTexture != nullptr)
        *usedDefaultTexture = this->usedDefaultTexture;
    const size_t start = stream.size();
    stream.resize_uninitialized(start + bytes.size());
    return stream.data() + start;
}

inline void ValueStreamPlan::WriteKeptAndPieces(uint8_t* out) const
{
    s_WriteKeptAndPieces.load(std::memory_order_relaxed)(out, *this);
}

ValueStreamReplayMoves WidestValueStreamReplayMoves()
{
    for (const ValueStreamReplayMoves moves : {ValueStreamReplayMoves::k64, ValueStreamReplayMoves::k32})
        if (WriterFor(moves) != nullptr)
            return moves;
    return ValueStreamReplayMoves::k16;
}

bool SelectValueStreamReplayMoves(ValueStreamReplayMoves moves)
{
    const KeptAndPiecesWriter writer = WriterFor(moves);
    if (writer == nullptr)
        return false;
    s_WriteKeptAndPieces.store(writer, std::memory_order_relaxed);
    return true;
}

ValueStreamPlan& GetValueStreamPlanSlot(const ValueStreamPlanKey& key)
{
    if (t_Slots == nullptr)
        t_Slots = t_Cache.slots.get();
    t_LastValueStreamPlan = &t_Slots[SlotOf(key)];
    return *t_LastValueStreamPlan;
}
