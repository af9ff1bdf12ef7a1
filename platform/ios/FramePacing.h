#pragma once
// The display link's side of Metal frame pacing.

#include <atomic>
#include <cstdint>

class Semaphore;

// A semaphore whose free count never exceeds a maximum; a negative count is
// the number of threads waiting on the platform semaphore.
struct CappedSemaphore
{
    Semaphore* semaphore;
    std::atomic<int32_t> count;
    int32_t maximum;
};

// Releases up to n counts without passing the maximum and wakes as many
// waiters as it released; returns the counts released.
int32_t CappedSemaphoreRelease(CappedSemaphore& semaphore, int32_t n);

// On every repaint, on resign active and after a surface rebuild: with the
// Metal device, stamps the tick on the engine clock and frees one frame slot.
void FramePacingTick();
