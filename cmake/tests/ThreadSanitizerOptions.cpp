// Linked into every test program. Death-test children and forked players leave
// with _Exit and their output is rarely matched, so a race reported there must
// end the child for its case to fail. Impossible requests return null, so they
// reach the engine's out-of-memory path as in a plain build.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:allocator_may_return_null=1";
}
#endif
