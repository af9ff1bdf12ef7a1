#pragma once

#include <cstddef>

// Two-level segregated fit heap: constant-time allocation and free over pools
// of caller-provided memory. The control structure lives in a buffer of
// tlsf_size() bytes, 8-byte aligned.
using tlsf_t = void*;
using pool_t = void*;

size_t tlsf_size();
tlsf_t tlsf_create(void* memory);
void tlsf_destroy(tlsf_t tlsf);
// The whole range becomes one free block; null when misaligned or out of the size limits.
pool_t tlsf_add_pool(tlsf_t tlsf, void* memory, size_t bytes);
// The pool must be entirely free.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool);
void* tlsf_memalign(tlsf_t tlsf, size_t alignment, size_t bytes);
void tlsf_free(tlsf_t tlsf, void* pointer);
size_t tlsf_block_size(const void* pointer);
// Grows into a free neighbour or shrinks without moving; null when it cannot
// (the block stays as it was) or when `pointer` misses the alignment. Size 0
// frees; a null pointer allocates.
void* tlsf_resize_in_place(tlsf_t tlsf, void* pointer, size_t alignment, size_t bytes);
