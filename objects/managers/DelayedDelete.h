#pragma once

#include "core/memory/MemLabelId.h"

// Work run at the end of a frame, one or two frames after it was scheduled.
class EndOfFrameCallback
{
public:
    virtual void Run() = 0;

protected:
    ~EndOfFrameCallback() = default;
};

void FreeDelayedDeletor(void* memory, MemLabelId label);

// Deletes the object it holds, then itself.
template<typename T>
class DelayedDeletor final : public EndOfFrameCallback
{
public:
    DelayedDeletor(T* object, MemLabelId label) : m_Object(object), m_Label(label) {}
    void Run() override
    {
        delete m_Object;
        const MemLabelId label = m_Label;
        this->~DelayedDeletor();
        FreeDelayedDeletor(this, label);
    }

private:
    T* m_Object;
    MemLabelId m_Label;
};

// Any thread may schedule; the next ProcessDelayedDeletes runs the callback, or
// the one after it with `nextFrame`.
void ScheduleDelayedDelete(EndOfFrameCallback* callback, bool nextFrame);
// Once per frame on the main thread.
void ProcessDelayedDeletes();
