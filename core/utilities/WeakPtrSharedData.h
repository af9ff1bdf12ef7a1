#pragma once

#include "core/utilities/ThreadSharedObject.h"

// The block an object shares with its weak pointers, reference counted across
// threads; the last release destroys it through the concrete subclass, which
// holds the target after the count and answers GetTarget with it (null once
// the target is gone).
class WeakPtrSharedData : public ThreadSharedObject<WeakPtrSharedData>
{
public:
    explicit WeakPtrSharedData(MemLabelId label) : ThreadSharedObject(label) {}
    virtual ~WeakPtrSharedData() = default;
    virtual void* GetTarget() const = 0;
};

static_assert(sizeof(WeakPtrSharedData) == 16, "virtual table, label and count");
