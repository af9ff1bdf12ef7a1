#pragma once
// The frame counters: the frame being recorded and the last one the GPU
// finished. The frame number is read on every buffer write, so it is inline.

#include <atomic>
#include <cstdint>

extern std::atomic<uint64_t> g_MetalFrameNumber;

inline uint64_t GetMetalFrameNumber() { return g_MetalFrameNumber.load(std::memory_order_acquire); }
uint64_t GetMetalLastCompletedFrame();
// Written by the frame's device and its completion handlers.
void AdvanceMetalFrameNumber();
void SetMetalLastCompletedFrame(uint64_t frame);
