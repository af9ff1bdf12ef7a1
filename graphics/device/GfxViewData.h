#pragma once
// The per-view data arrays a stereo or XR device may take in one call. The
// Metal device has no use for them; other devices give them their meaning.

#include <cstdint>

// Three 16-byte vectors; the command stream keeps them 16-byte aligned.
struct alignas(16) GfxViewDataItem
{
    float vectors[3][4];
};
static_assert(sizeof(GfxViewDataItem) == 48, "a view data item is three 16-byte vectors");

struct GfxViewDataArrays
{
    const GfxViewDataItem* items = nullptr;
    uint64_t itemCount = 0;
    const uint32_t* indices = nullptr;
    uint64_t indexCount = 0;
    uint32_t values[3] = {};
};
