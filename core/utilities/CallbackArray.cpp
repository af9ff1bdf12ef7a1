#include "core/utilities/CallbackArray.h"

#include "core/log/Log.h"
#include "core/threads/Thread.h"

void callbackarray::ReportRegistrationFailed()
{
    LogFormat(kLogError, "Callback registration failed. Increase kMaxCallback.");
}

namespace
{
thread_local callbackarray::ActiveCall* t_ActiveCalls = nullptr;
}

void callbackarray::EnterCall(ActiveCall& call)
{
    call.outer = t_ActiveCalls;
    t_ActiveCalls = &call;
}

void callbackarray::LeaveCall(ActiveCall& call)
{
    t_ActiveCalls = call.outer;
}

uint32_t callbackarray::CallsOnThisThread(const void* array, uint32_t index)
{
    uint32_t count = 0;
    for (const ActiveCall* call = t_ActiveCalls; call != nullptr; call = call->outer)
        count += call->array == array && call->index == index ? 1 : 0;
    return count;
}

uint32_t callbackarray::CallsOnThisThread(const void* array, uint32_t index, uint32_t revivals)
{
    uint32_t count = 0;
    for (const ActiveCall* call = t_ActiveCalls; call != nullptr; call = call->outer)
        count += call->array == array && call->index == index && call->revivals == revivals ? 1 : 0;
    return count;
}

void callbackarray::PauseForOtherThreadsCall()
{
    ThreadYield();
}
