/*
 * Manages caller-supplied memory as a two-level segregated-fit heap: free blocks sit in lists by
 * size class, and two levels of bitmaps find a non-empty list without scanning. An allocation maps
 * its size to a list, unlinks the head block, cuts off what it does not need and returns the rest
 * to the lists. A free merges the block with free neighbours first and then files the result under
 * its new size. The control structure must be created before pools are added to it. Nothing here
 * locks, so calls on one control structure must not overlap.
 */
#include "core/memory/Tlsf.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace
{
constexpr int kAlignSizeLog2 = 3;
constexpr size_t kAlignSize = size_t{1} << kAlignSizeLog2;
constexpr int kSecondLevelCountLog2 = 5;
constexpr int kSecondLevelCount = 1 << kSecondLevelCountLog2;
constexpr int kFirstLevelMax = 32;
constexpr int kFirstLevelShift = kSecondLevelCountLog2 + kAlignSizeLog2;
// 32 - 8 + 1 = 25 first-level classes: class 0 holds sizes below 256 in steps of 8, and each later
// class covers one power of two in 32 steps.
constexpr int kFirstLevelCount = kFirstLevelMax - kFirstLevelShift + 1;
constexpr size_t kSmallBlockSize = size_t{1} << kFirstLevelShift;

// A free block uses all four fields; a used block only `size`, and
// `previousPhysical` lies in the last word of the block before it.
struct Block
{
    Block* previousPhysical;
    size_t size; // bit 0: free, bit 1: previous block free
    Block* nextFree;
    Block* previousFree;
};

constexpr size_t kFreeBit = 1;
constexpr size_t kPreviousFreeBit = 2;
// A used block costs only its `size` word, since `previousPhysical` belongs to the block before it
// and the list links overlap the user data.
constexpr size_t kBlockOverhead = sizeof(size_t);
constexpr size_t kBlockStartOffset = offsetof(Block, size) + sizeof(size_t);
// 24 bytes: once freed, a block's data area must hold its two list links and, in its last word,
// the next block's `previousPhysical`.
constexpr size_t kBlockSizeMin = sizeof(Block) - sizeof(Block*);
constexpr size_t kBlockSizeMax = size_t{1} << kFirstLevelMax;

struct Control
{
    // Ends every free list in place of a null pointer, so linking and unlinking can write through
    // neighbours without testing them.
    Block nullBlock;
    uint32_t firstLevelBitmap;
    // Bit n is set exactly while list n of that class is non-empty; the first-level bit is set
    // while any bit here is. Insert and remove must keep both levels in step with the lists.
    uint32_t secondLevelBitmaps[kFirstLevelCount];
    Block* blocks[kFirstLevelCount][kSecondLevelCount];
};

int FindFirstSet(uint32_t word)
{
    return word == 0 ? -1 : __builtin_ctz(word);
}

int FindLastSet(size_t word)
{
    return word == 0 ? -1 : 63 - __builtin_clzll(word);
}

// Sizes are multiples of 8, which leaves the low bits free for the two flags; they must be masked
// off before any arithmetic.
size_t SizeOf(const Block* block) { return block->size & ~(kFreeBit | kPreviousFreeBit); }
void SetSize(Block* block, size_t size) { block->size = size | (block->size & (kFreeBit | kPreviousFreeBit)); }
bool IsFree(const Block* block) { return (block->size & kFreeBit) != 0; }
void SetFree(Block* block) { block->size |= kFreeBit; }
void SetUsed(Block* block) { block->size &= ~kFreeBit; }
bool IsPreviousFree(const Block* block) { return (block->size & kPreviousFreeBit) != 0; }
void SetPreviousFree(Block* block) { block->size |= kPreviousFreeBit; }
void SetPreviousUsed(Block* block) { block->size &= ~kPreviousFreeBit; }

Block* FromPointer(const void* pointer)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(pointer)) - kBlockStartOffset);
}

void* ToPointer(const Block* block)
{
    return const_cast<char*>(reinterpret_cast<const char*>(block)) + kBlockStartOffset;
}

Block* OffsetToBlock(const void* pointer, ptrdiff_t offset)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(pointer)) + offset);
}

Block* NextOf(const Block* block)
{
    // The next header starts 8 bytes before this block's data ends, because its first field
    // occupies that last word.
    return OffsetToBlock(ToPointer(block), static_cast<ptrdiff_t>(SizeOf(block) - kBlockOverhead));
}

// Writes into the last word of this block's data, so it may be used only while that word holds no
// user data.
Block* LinkNext(Block* block)
{
    Block* next = NextOf(block);
    next->previousPhysical = block;
    return next;
}

// A free block's state is recorded twice, in its own flag and in the next block's, together with a
// back-link. Merging backwards relies on the next block's copy.
void MarkAsFree(Block* block)
{
    Block* next = LinkNext(block);
    SetPreviousFree(next);
    SetFree(block);
}

void MarkAsUsed(Block* block)
{
    Block* next = NextOf(block);
    SetPreviousUsed(next);
    SetUsed(block);
}

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
size_t AlignDown(size_t value, size_t alignment) { return value - (value & (alignment - 1)); }

uintptr_t AlignPointer(uintptr_t value, size_t alignment) { return (value + alignment - 1) & ~(uintptr_t{alignment} - 1); }

// 0 for a size of 0 or beyond the heap's limits.
size_t AdjustRequestSize(size_t size, size_t alignment)
{
    if (size == 0 || size > kBlockSizeMax)
        return 0;
    const size_t aligned = AlignUp(size, alignment);
    if (aligned >= kBlockSizeMax)
        return 0;
    // A request of 10 bytes rounds to 16 and is then raised to 24.
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

void MappingInsert(size_t size, int* firstLevel, int* secondLevel)
{
    if (size < kSmallBlockSize)
    {
        *firstLevel = 0;
        *secondLevel = static_cast<int>(size / (kSmallBlockSize / kSecondLevelCount));
        return;
    }
    // For 1000 the highest bit is 9, so the class is 9 - 7 = 2; 1000 >> 4 is 62, and removing the
    // leading 32 leaves list 30, which holds sizes 992 to 1007.
    const int last = FindLastSet(size);
    *secondLevel = static_cast<int>((size >> (last - kSecondLevelCountLog2)) ^ (size_t{1} << kSecondLevelCountLog2));
    *firstLevel = last - (kFirstLevelShift - 1);
}

// Rounds up to the next list so that any block found there fits.
void MappingSearch(size_t size, int* firstLevel, int* secondLevel)
{
    // A list's blocks may be smaller than the request that maps to it. 1000 becomes 1015 here and
    // maps to list 31, which starts at 1008, so its head fits without walking the list.
    if (size >= kSmallBlockSize)
        size += (size_t{1} << (FindLastSet(size) - kSecondLevelCountLog2)) - 1;
    MappingInsert(size, firstLevel, secondLevel);
}

Block* SearchSuitableBlock(Control* control, int* firstLevel, int* secondLevel)
{
    int first = *firstLevel;
    // Drops the lists below the wanted one, whose blocks could be too small.
    uint32_t secondMap = control->secondLevelBitmaps[first] & (~0u << *secondLevel);
    if (secondMap == 0)
    {
        // Nothing left in this class: any block of a higher class is large enough, so take the
        // lowest non-empty one.
        const uint32_t firstMap = first + 1 < 32 ? control->firstLevelBitmap & (~0u << (first + 1)) : 0;
        if (firstMap == 0)
            return nullptr;
        first = FindFirstSet(firstMap);
        *firstLevel = first;
        secondMap = control->secondLevelBitmaps[first];
    }
    const int second = FindFirstSet(secondMap);
    *secondLevel = second;
    return control->blocks[first][second];
}

void RemoveFreeBlock(Control* control, Block* block, int first, int second)
{
    Block* previous = block->previousFree;
    Block* next = block->nextFree;
    next->previousFree = previous;
    previous->nextFree = next;
    // Only removing the head can empty the list, so the bitmaps need attention only in this case.
    if (control->blocks[first][second] == block)
    {
        control->blocks[first][second] = next;
        if (next == &control->nullBlock)
        {
            control->secondLevelBitmaps[first] &= ~(1u << second);
            if (control->secondLevelBitmaps[first] == 0)
                control->firstLevelBitmap &= ~(1u << first);
        }
    }
}

void InsertFreeBlock(Control* control, Block* block, int first, int second)
{
    Block* current = control->blocks[first][second];
    block->nextFree = current;
    // New blocks go in at the head, so the most recently inserted block of a size class is found
    // first.
    block->previousFree = &control->nullBlock;
    current->previousFree = block;
    control->blocks[first][second] = block;
    control->firstLevelBitmap |= 1u << first;
    control->secondLevelBitmaps[first] |= 1u << second;
}

void BlockRemove(Control* control, Block* block)
{
    int first, second;
    // The list is derived from the current size, so a block must be removed before its size
    // changes and inserted after.
    MappingInsert(SizeOf(block), &first, &second);
    RemoveFreeBlock(control, block, first, second);
}

void BlockInsert(Control* control, Block* block)
{
    int first, second;
    MappingInsert(SizeOf(block), &first, &second);
    InsertFreeBlock(control, block, first, second);
}

bool CanSplit(const Block* block, size_t size)
{
    // The rest needs 8 bytes for its own `size` word and at least 24 bytes of data, 32 in all; a
    // smaller surplus stays with the block.
    return SizeOf(block) >= sizeof(Block) + size;
}

Block* Split(Block* block, size_t size)
{
    Block* remaining = OffsetToBlock(ToPointer(block), static_cast<ptrdiff_t>(size - kBlockOverhead));
    // Cutting 64 bytes from a block of 256 leaves 256 - (64 + 8) = 184. The plain store on the
    // next line also starts the rest with both flags clear.
    const size_t remainingSize = SizeOf(block) - (size + kBlockOverhead);
    remaining->size = remainingSize;
    SetSize(block, size);
    MarkAsFree(remaining);
    return remaining;
}

Block* Absorb(Block* previous, Block* block)
{
    // Regains the absorbed block's `size` word: 64 + 184 + 8 = 256. Adding multiples of 8 leaves
    // the flags of `previous` as they were.
    previous->size += SizeOf(block) + kBlockOverhead;
    LinkNext(previous);
    return previous;
}

Block* MergePrevious(Control* control, Block* block)
{
    // `previousPhysical` is valid only while this flag is set; otherwise that word is the previous
    // block's user data.
    if (IsPreviousFree(block))
    {
        Block* previous = block->previousPhysical;
        BlockRemove(control, previous);
        block = Absorb(previous, block);
    }
    return block;
}

Block* MergeNext(Control* control, Block* block)
{
    Block* next = NextOf(block);
    if (IsFree(next))
    {
        BlockRemove(control, next);
        block = Absorb(block, next);
    }
    return block;
}

void TrimFree(Control* control, Block* block, size_t size)
{
    if (CanSplit(block, size))
    {
        Block* remaining = Split(block, size);
        // The block is still free here, so its last word can take the back-link; marking it used
        // later clears the rest's previous-free flag.
        LinkNext(block);
        SetPreviousFree(remaining);
        BlockInsert(control, remaining);
    }
}

void TrimUsed(Control* control, Block* block, size_t size)
{
    if (CanSplit(block, size))
    {
        Block* remaining = Split(block, size);
        // No back-link is written, because the block stays in use and its last word is user data.
        // The rest may border a free block, so it is merged before insertion to keep free blocks
        // from lying side by side.
        SetPreviousUsed(remaining);
        remaining = MergeNext(control, remaining);
        BlockInsert(control, remaining);
    }
}

Block* TrimFreeLeading(Control* control, Block* block, size_t size)
{
    Block* remaining = block;
    if (CanSplit(block, size))
    {
        // The leading part gives up 8 bytes for the second block's `size` word, which puts that
        // block's data exactly `size` bytes after the old start.
        remaining = Split(block, size - kBlockOverhead);
        SetPreviousFree(remaining);
        LinkNext(block);
        BlockInsert(control, block);
    }
    return remaining;
}

// The first free block that fits `size`; with an `alignment`, only when its
// data already meets it, so that no leading gap is cut. Null otherwise.
Block* LocateFree(Control* control, size_t size, size_t alignment = 1)
{
    if (size == 0)
        return nullptr;
    int first, second;
    MappingSearch(size, &first, &second);
    // Rounding up can push a size just below the limit into class 25, one past the tables.
    if (first >= kFirstLevelCount)
        return nullptr;
    Block* block = SearchSuitableBlock(control, &first, &second);
    if (block == nullptr || block == &control->nullBlock || reinterpret_cast<uintptr_t>(ToPointer(block)) % alignment != 0)
        return nullptr;
    // Uses the indices the search ended on, which may name a higher list than the one the size
    // first mapped to.
    RemoveFreeBlock(control, block, first, second);
    return block;
}

void* PrepareUsed(Control* control, Block* block, size_t size)
{
    if (block == nullptr)
        return nullptr;
    // Trimming comes first because it treats the block as free; marking it used then updates
    // whichever block follows it.
    TrimFree(control, block, size);
    MarkAsUsed(block);
    return ToPointer(block);
}
}

size_t tlsf_size()
{
    return sizeof(Control);
}

tlsf_t tlsf_create(void* memory)
{
    if (reinterpret_cast<uintptr_t>(memory) % kAlignSize != 0)
    {
        printf("tlsf_create: Memory must be aligned to %u bytes.\n", static_cast<unsigned>(kAlignSize));
        return nullptr;
    }
    auto* control = static_cast<Control*>(memory);
    // An empty control has every list pointing at the null block and all bitmaps clear, so
    // allocations return null until a pool is added.
    control->nullBlock.nextFree = &control->nullBlock;
    control->nullBlock.previousFree = &control->nullBlock;
    control->firstLevelBitmap = 0;
    for (int first = 0; first < kFirstLevelCount; ++first)
    {
        control->secondLevelBitmaps[first] = 0;
        for (int second = 0; second < kSecondLevelCount; ++second)
            control->blocks[first][second] = &control->nullBlock;
    }
    return control;
}

// Nothing to release: the control and pool memory belong to the caller.
void tlsf_destroy(tlsf_t) {}

pool_t tlsf_add_pool(tlsf_t tlsf, void* memory, size_t bytes)
{
    // One `size` word for the first block and one for the end sentinel: a pool of 1024 bytes
    // starts with a free block of 1008.
    constexpr size_t kPoolOverhead = 2 * kBlockOverhead;
    if (reinterpret_cast<uintptr_t>(memory) % kAlignSize != 0)
    {
        printf("tlsf_add_pool: Memory must be aligned by %u bytes.\n", static_cast<unsigned>(kAlignSize));
        return nullptr;
    }
    const size_t poolBytes = bytes > kPoolOverhead ? AlignDown(bytes - kPoolOverhead, kAlignSize) : 0;
    if (poolBytes < kBlockSizeMin || poolBytes > kBlockSizeMax)
    {
        printf("tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n", static_cast<unsigned>(kPoolOverhead + kBlockSizeMin),
               static_cast<unsigned>((kPoolOverhead + kBlockSizeMax) / 256));
        return nullptr;
    }
    // The first block's previous-physical field lies just before the pool and is never used.
    Block* block = OffsetToBlock(memory, -static_cast<ptrdiff_t>(kBlockOverhead));
    block->size = poolBytes;
    SetFree(block);
    // Stops a merge from reaching back before the start of the pool.
    SetPreviousUsed(block);
    BlockInsert(static_cast<Control*>(tlsf), block);
    Block* sentinel = LinkNext(block);
    // A zero-sized block that is never free stops forward merges at the pool's end.
    sentinel->size = 0;
    SetUsed(sentinel);
    SetPreviousFree(sentinel);
    return memory;
}

// The pool must be entirely free, so that it is again one block sitting in a free list; that block
// is unlinked here.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool)
{
    Block* block = OffsetToBlock(pool, -static_cast<ptrdiff_t>(kBlockOverhead));
    BlockRemove(static_cast<Control*>(tlsf), block);
}

void* tlsf_memalign(tlsf_t tlsf, size_t alignment, size_t bytes)
{
    auto* control = static_cast<Control*>(tlsf);
    size_t adjusted = AdjustRequestSize(bytes, kAlignSize);
    if (adjusted == 0)
        return nullptr;
    if (alignment > kAlignSize)
    {
        // A block that ends where the next block's data meets the alignment
        // leaves the free rest aligned too, so the next request needs no gap.
        const size_t chained = AlignUp(adjusted + kBlockOverhead, alignment) - kBlockOverhead;
        if (chained < adjusted)
            return nullptr;
        adjusted = chained;
        if (Block* aligned = LocateFree(control, adjusted, alignment))
            return PrepareUsed(control, aligned, adjusted);
    }
    // A leading gap must be able to hold a free block of its own.
    constexpr size_t kGapMinimum = sizeof(Block);
    // Covers the worst-case gap: 120 + 64 + 32 = 216, rounded up to 256 for alignment 64.
    const size_t withGap = AdjustRequestSize(adjusted + alignment + kGapMinimum, alignment);
    const size_t search = alignment > kAlignSize ? withGap : adjusted;
    if (search == 0)
        return nullptr;
    Block* block = LocateFree(control, search);
    if (block == nullptr)
        return nullptr;
    const uintptr_t pointer = reinterpret_cast<uintptr_t>(ToPointer(block));
    uintptr_t aligned = AlignPointer(pointer, alignment);
    size_t gap = aligned - pointer;
    // A gap too small to be a block moves on to a later aligned address. With alignment 64 and
    // data at 0x1030, the gap to 0x1040 is 16, so 0x1080 is used and the gap becomes 80.
    if (gap != 0 && gap < kGapMinimum)
    {
        const size_t remainder = kGapMinimum - gap;
        const size_t offset = remainder > alignment ? remainder : alignment;
        aligned = AlignPointer(aligned + offset, alignment);
        gap = aligned - pointer;
    }
    if (gap != 0)
        block = TrimFreeLeading(control, block, gap);
    return PrepareUsed(control, block, adjusted);
}

void tlsf_free(tlsf_t tlsf, void* pointer)
{
    if (pointer == nullptr)
        return;
    auto* control = static_cast<Control*>(tlsf);
    Block* block = FromPointer(pointer);
    // Has to precede the merges: it gives the next block its previous-free flag, and merging then
    // only has to correct sizes and back-links. Insertion comes last, once the final size is
    // known.
    MarkAsFree(block);
    block = MergePrevious(control, block);
    block = MergeNext(control, block);
    BlockInsert(control, block);
}

size_t tlsf_block_size(const void* pointer)
{
    // May exceed the size asked for, through rounding and surplus too small to split off.
    return pointer == nullptr ? 0 : SizeOf(FromPointer(pointer));
}

// Grows or shrinks a block without moving it. Null for a non-zero size means it could not be done
// and the old block is untouched, so the caller must move the data itself; a size of 0 frees the
// block and also returns null.
void* tlsf_resize_in_place(tlsf_t tlsf, void* pointer, size_t alignment, size_t bytes)
{
    auto* control = static_cast<Control*>(tlsf);
    if (pointer == nullptr)
        return tlsf_memalign(tlsf, alignment, bytes);
    if (bytes == 0)
    {
        tlsf_free(tlsf, pointer);
        return nullptr;
    }
    if (alignment != 0 && reinterpret_cast<uintptr_t>(pointer) % alignment != 0)
        return nullptr;
    Block* block = FromPointer(pointer);
    Block* next = NextOf(block);
    const size_t current = SizeOf(block);
    // What the block would hold after absorbing its neighbour: 64 + 184 + 8 = 256. It counts only
    // if that neighbour is free, which is tested below.
    const size_t combined = current + SizeOf(next) + kBlockOverhead;
    const size_t adjusted = AdjustRequestSize(bytes, kAlignSize);
    if (adjusted == 0)
        return nullptr;
    if (adjusted > current)
    {
        if (!IsFree(next) || adjusted > combined)
            return nullptr;
        MergeNext(control, block);
        // The block after the absorbed one still carries a previous-free flag, which must be
        // cleared before trimming.
        MarkAsUsed(block);
    }
    // Runs for growth too, handing back whatever the absorbed neighbour held beyond the request.
    TrimUsed(control, block, adjusted);
    return pointer;
}
