#pragma once

#include <cstdint>

#include "sdk/runtime/Gc.h"

// A handle table that is full after a few thousand more slots, for the tests of a full
// table: filling all 16M slots takes seconds and hundreds of megabytes. The limit goes
// with the scope, so a failed assertion leaves later tests the whole table.
class SmallHandleTable {
 public:
  explicit SmallHandleTable(bool weak, uint32_t more = 4096) : weak_(weak) { rt::LimitHandleSlotsForTesting(weak, more); }
  ~SmallHandleTable() { rt::LimitHandleSlotsForTesting(weak_, UINT32_MAX); }
  SmallHandleTable(const SmallHandleTable&) = delete;
  SmallHandleTable& operator=(const SmallHandleTable&) = delete;

 private:
  const bool weak_;
};
