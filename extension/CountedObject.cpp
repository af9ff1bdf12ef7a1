/*
 * Posts a destroy callback to the main queue as a heap-allocated closure, or runs it on the
 * calling thread when posting fails.
 */
#include "extension/CountedObject.h"

#include "sdk/kits/tevl/tevl.h"

namespace
{
using Closure = std::function<void()>;

void RunClosure(int32_t flags, int32_t argc, void** argv)
{
    const int32_t waitingQueue = tevl_mpq_run_func_done_qid(flags, argc, argv);
    auto* closure = static_cast<Closure*>(argv[0]);
    (*closure)();
    if (argc == 1 || waitingQueue <= 0)
        delete closure;
}
}  // namespace

void PostReleaseTask(std::function<void()> destroy)
{
    auto* closure = new Closure(std::move(destroy));
    if (tevl_mpq_run(tevl_mpq_main(), 0, nullptr, "operator()", RunClosure, 1, closure) >= 0)
        return;
    // Moved to the stack so the heap closure is already freed when the callback runs.
    const Closure now = std::move(*closure);
    delete closure;
    now();
}
