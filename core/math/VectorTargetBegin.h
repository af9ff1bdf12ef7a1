// Included by a kernel file after every header but its shared loop: what
// follows, up to VectorTargetEnd.h, is built for SSE4.1 and FMA, so only the
// file's own kernels use them; none runs before the processor was checked.
// No include guard: each kernel file opens the switch once. The compiler may
// not fuse a multiply and an add on its own there: the scalar kernels, built
// without FMA, could not, and both paths must give the same bits.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1,fma")
#pragma GCC optimize("fp-contract=off")
#endif
