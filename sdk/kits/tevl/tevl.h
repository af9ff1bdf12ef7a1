#pragma once
// The event-loop kit: one main message-pump thread with queued tasks and
// one-shot timers, and a monotonic tick.
//
// Callback signatures:
//   tevl_run_func(int32_t flags, int32_t argc, void** argv)
//     A task posted with tevl_mpq_run. `flags` is what the poster passed,
//     `argc` and `argv` the arguments (argv[0] is the first). A task that
//     owns its arguments asks tevl_mpq_run_func_done_qid with what it got:
//     a queue id above 0 waits for the arguments; 0 or less means the task
//     frees them itself.
//   tevl_timer_func(int32_t timerId, int32_t argc, void** argv)
//     A one-shot timer that fired, on the thread of its queue; the timer is
//     gone once the callback runs.

#include <cstdint>

extern "C" {

typedef void (*tevl_run_func)(int32_t flags, int32_t argc, void** argv);
typedef void (*tevl_timer_func)(int32_t timerId, int32_t argc, void** argv);

// The main queue's id (always above 0); its thread starts on first use.
int32_t tevl_mpq_main(void);
// The id of the queue whose thread calls this, 0 on any other thread.
int32_t tevl_mpq_this(void);
// Queues `func` with up to 4 arguments, run in posting order on the queue's
// thread. `reference` and `name` are for tracing. Negative when the queue is unknown
// or argc is out of range.
int32_t tevl_mpq_run(int32_t queue, int32_t flags, void* reference, const char* name, tevl_run_func func, int32_t argc, ...);
int32_t tevl_mpq_run_func_done_qid(int32_t flags, int32_t argc, void** argv);

// A timer that calls `func` once when tevl_tick_now() reaches `expiryMs`; its id
// (above 0), or 0 or less when the queue is unknown or argc is out of range.
int32_t tevl_mpq_set_oneshot_timer(int32_t queue, int64_t expiryMs, tevl_timer_func func, int32_t flags, int32_t argc, ...);
// 0 when the live timer got the new expiry, negative when it is unknown or fired.
int32_t tevl_mpq_resched_oneshot_timer(int32_t timerId, int64_t expiryMs);
// 0 when the live timer was removed, negative when it is unknown or fired.
int32_t tevl_mpq_kill_timer(int32_t timerId);

// Monotonic ticks: milliseconds and nanoseconds.
int64_t tevl_tick_now(void);
int64_t tevl_tick_ns(void);
// Tests: moves every tick forward, firing the timers that fall due.
void tevl_tick_advance_ms(int64_t milliseconds);
// Tests: returns once no task and no due timer is left, those the work posts
// meanwhile included (callers rely on chained releases having run); work that
// keeps posting itself for good keeps it waiting.
void tevl_mpq_drain(int32_t queue);
// Tests: the next timer's id is `id` (or the next one not in use).
void tevl_timer_ids_from(int32_t id);
}
