#pragma once

#include <cstddef>
#include <cstdint>

// A fuzz input read a byte at a time (zeros past its end), and the sizes drawn
// from it: a byte with its top bit set picks one of the target's edge values,
// any other stands for a small size.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size, const int32_t* edges, size_t edgeCount)
        : data_(data), size_(size), edges_(edges), edgeCount_(edgeCount)
    {
    }
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // An edge, or the byte's bits under `smallMask`.
    int32_t extent(uint8_t smallMask)
    {
        const uint8_t pick = byte();
        return (pick & 0x80) != 0 ? edges_[pick % edgeCount_] : pick & smallMask;
    }
    // An edge, or `base` moved by -4 to 4 (wrapping in 32 bits).
    int32_t near(int64_t base)
    {
        const uint8_t pick = byte();
        return (pick & 0x80) != 0 ? edges_[pick % edgeCount_] : int32_t(uint32_t(base + int64_t(pick % 9) - 4));
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    const int32_t* edges_;
    size_t edgeCount_;
};
