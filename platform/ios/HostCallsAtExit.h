#pragma once
// The host's frame callbacks, which the graphics thread makes, against a process
// that ends: the exit waits a while for one under way and lets none start after it.

#include <chrono>

// False once the process ends: the callback is not made.
bool BeginHostCall();
// A callback that outlived the exit's wait parks its thread for good, away from
// the statics the exit goes on to destroy.
void EndHostCall();

template <class Callback>
void CallHostUnlessExiting(Callback&& callback)
{
    if (!BeginHostCall())
        return;
    // Ended also when the host throws out of it: counted as under way, the exit would wait for it in vain.
    struct EndCall
    {
        ~EndCall() { EndHostCall(); }
    } endCall;
    callback();
}

// At process exit: no callback starts any more, and one under way on another
// thread gets up to `limit` to end. False when one still runs: its thread must
// not be waited for, as it may wait for the exiting thread.
bool EndHostCallsForExit(std::chrono::milliseconds limit);
