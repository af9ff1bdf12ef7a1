#pragma once
// A full value stream's shape depends only on the layouts of its block and
// sheets. A plan keeps the bytes of one full build and where each value in it
// came from, so the next build for the same layouts copies the bytes no value
// writes, then each current value with the word before it (its record
// header), up to sixteen records of one size, or eight groups of four
// scalars or vectors, by one jump.

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"

enum ValueStreamPlanSource : uint32_t
{
    kPlanSourceOwn = 0,
    kPlanSourceGlobal = 1,
    kPlanSourceBuiltins = 2,
    kPlanSourceCount = 3,
};

struct ValueStreamPlanKey
{
    uint64_t block = 0;
    // 0 for an absent sheet.
    uint64_t own = 0;
    uint64_t global = 0;
    // The default textures' version times two, plus one with builtin values.
    uint64_t defaultsAndBuiltins = 0;

    bool operator==(const ValueStreamPlanKey&) const = default;
};

struct ValueStreamPlanCopy
{
    uint32_t source = kPlanSourceOwn;
    uint32_t from = 0;
    // Counted from the start of the stream the plan writes.
    uint32_t to = 0;
    uint32_t size = 0;
};

// A scalar, vector or matrix copy; the stream word before it (its record
// header, mostly) is written with it.
struct ValueStreamPlanValue
{
    uint32_t source = kPlanSourceOwn;
    uint32_t from = 0;
    uint32_t to = 0;
    uint32_t size = 0;
    uint32_t lead = 0;
};

// Up to sixteen records of one size back to back in the stream, or up to
// eight groups of four scalar or vector records, written by one jump into a
// run of writes at fixed distances from its end. A group's records are
// composed in registers and leave in a few wide stores (a vector record alone
// takes two).
struct ValueStreamPlanPiece
{
    // Stream offset after its last record, and index after its last value in `resolved`.
    uint32_t end = 0;
    uint32_t last = 0;
    // Records one by one: the value size's class (4, 16, 64 bytes) times
    // sixteen plus the record count less one. Groups: after those kinds, the
    // size class times eight plus the group count less one.
    uint32_t kind = 0;
    // For groups, the index after the last group's words in `groupWords`.
    uint32_t groups = 0;
};

// A group's four record words, where the group's stores take them (a scalar
// group's in every other word of its one 32-byte store; a vector group's in
// the words its two 32-byte stores hold at the lanes 0, 5, 2 and 7).
struct ValueStreamPlanGroupWords
{
    uint32_t words[8] = {};
};

// A value's source address for the sources' current bases, with its word
// (widened, so that a scalar's record is formed with the word read as an operand).
struct ValueStreamPlanResolved
{
    const uint8_t* from = nullptr;
    uint64_t lead = 0;
};

// A texture value of a sheet or of the builtins whose dimension, and whether
// it holds a texture, chose while recording what the stream binds.
struct ValueStreamPlanTextureFit
{
    uint32_t source = kPlanSourceOwn;
    // Where the property's value is in its source.
    uint32_t from = 0;
    int32_t dimension = 0;
    bool set = false;
};

// Where the sources' bytes are for one build.
struct ValueStreamPlanSources
{
    const uint8_t* base[kPlanSourceCount] = {};
    size_t size[kPlanSourceCount] = {};
};

struct ValueStreamPlan
{
    ValueStreamPlanKey key;
    bool valid = false;
    bool usedDefaultTexture = false;
    dynamic_array<uint8_t> bytes{MemLabelId::Shader};
    // After Finish: the values of 4, 16 and 64 bytes after a word no other
    // copy writes, in stream order, and the pieces that write them; `copies`
    // holds every other copy.
    dynamic_array<ValueStreamPlanValue> values{MemLabelId::Shader};
    dynamic_array<ValueStreamPlanPiece> pieces{MemLabelId::Shader};
    dynamic_array<ValueStreamPlanGroupWords> groupWords{MemLabelId::Shader};
    dynamic_array<ValueStreamPlanCopy> copies{MemLabelId::Shader};
    // A replay writes what the recording did only while each of these is as it was.
    dynamic_array<ValueStreamPlanTextureFit> textureFits{MemLabelId::Shader};
    // After Finish, the offsets of 32-byte chunks of `bytes` that cover the
    // bytes no copy and no lead word writes; none in a shorter stream, whose
    // replay copies all of `bytes` first.
    dynamic_array<uint32_t> keptChunks{MemLabelId::Shader};
    // Copies of other sizes, or a stream shorter than a chunk.
    bool replaysWithCalls = false;
    // `values` resolved against `resolvedBases`; sheets keep their value
    // buffers from build to build, so this is redone only when one moves.
    dynamic_array<ValueStreamPlanResolved> resolved{MemLabelId::Shader};
    const uint8_t* resolvedBases[kPlanSourceCount] = {};

    // Forgets what the plan held before a full build records it again.
    void Clear();
    // Called while a full build writes: `size` bytes from `source` land at `to`.
    // Bytes from none of the sources are kept as they were written.
    void NoteCopy(const ValueStreamPlanSources& sources, const void* source, size_t size, uint32_t to);
    // Called while a full build writes: whether the texture value at `texture`
    // fitted its entry decided what was written.
    void NoteTextureFit(const ValueStreamPlanSources& sources, const void* texture);
    // Whether the texture values noted while recording still have their dimensions and set-ness.
    bool TexturesFitAsRecorded(const uint8_t* own, const uint8_t* global, const uint8_t* builtins) const
    {
        return textureFits.empty() || CheckTextureFits(own, global, builtins);
    }
    bool CheckTextureFits(const uint8_t* own, const uint8_t* global, const uint8_t* builtins) const;
    // Keeps the `size` bytes the full build wrote at `stream`, sorts its
    // copies for replay and finds the bytes replay copies from the plan.
    void Finish(const uint8_t* stream, size_t size);
    // Appends the stream the plan describes, with the current values at the
    // sources' bases (null: absent); stores whether the stream binds a default
    // texture when asked.
    void Replay(const uint8_t* own, const uint8_t* global, const uint8_t* builtins, dynamic_array<uint8_t>& stream, bool* usedDefaultTexture);

    // Replay when sources moved, the stream grows, other copies are due or the stream is short.
    __attribute__((noinline)) void ReplayWithCalls(const uint8_t* own, const uint8_t* global, const uint8_t* builtins, dynamic_array<uint8_t>& stream,
                                                   bool* usedDefaultTexture);
    // Makes room for the plan's bytes after the stream's and stores the default-texture flag.
    uint8_t* Append(dynamic_array<uint8_t>& stream, bool* usedDefaultTexture) const;
    void WriteKeptAndPieces(uint8_t* out) const;
    // Points `resolved` at the current source bases.
    void Resolve(const uint8_t* own, const uint8_t* global, const uint8_t* builtins);
    // The copies of values of other sizes, from the current source bases.
    void WriteCopies(uint8_t* out, const uint8_t* own, const uint8_t* global, const uint8_t* builtins) const;
};

// The widest register moves a replay writes with. The widest the processor
// has is taken unless one is selected; every width writes the same bytes.
enum class ValueStreamReplayMoves : uint32_t
{
    k16,
    k32,
    k64,
};
ValueStreamReplayMoves WidestValueStreamReplayMoves();
// For every thread's replays from now on; false, changing nothing, where the processor lacks them.
bool SelectValueStreamReplayMoves(ValueStreamReplayMoves moves);

// The calling thread's plan slot for `key`; it may hold another key's plan,
// which the caller then replaces. It becomes the thread's last plan.
ValueStreamPlan& GetValueStreamPlanSlot(const ValueStreamPlanKey& key);

// The slot the calling thread took last (null before any). A draw loop mostly
// builds one program's stream with one pair of sheets over and over: callers
// check it inline before any hashing (constinit: no TLS wrapper call).
extern constinit thread_local ValueStreamPlan* t_LastValueStreamPlan __attribute__((tls_model("initial-exec")));
