/*
 * Answers LeakSanitizer's turned-off query from a flag that a forked child sets.
 */
#include "sdk/tests/ForkedChild.h"

#include <atomic>

namespace {
std::atomic<bool> gLeftToTheParent{false};
}  // namespace

void LeaveLeakChecksToTheParent() { gLeftToTheParent = true; }

extern "C" int __lsan_is_turned_off() { return gLeftToTheParent ? 1 : 0; }
