#pragma once
// Iterators (IEnumerator.MoveNext bodies) as explicit state machines, the way a
// compiler lowers them: every local lives in a registered field, so the
// collector and the liveness walk see it, and `state` records where to resume.
//
//   bool MoveNext() {
//     RT_ITERATOR_BEGIN(state)
//     for (remaining = start; remaining > 0; --remaining) RT_YIELD(state, current, rt::Box(remaining));
//     RT_ITERATOR_END(state, current)
//   }
//
// `state` starts at 0 and is -1 once the iterator finished. While a step runs it is
// -1 too, as the compiler has it: a step that throws leaves the iterator finished.

#define RT_ITERATOR_BEGIN(state)                \
  {                                             \
    const auto rt_resumeAt = (state);           \
    (state) = -1;                               \
    switch (rt_resumeAt) {                      \
      case 0:

#define RT_YIELD(state, current, value) \
  do {                                  \
    (current) = (value);                \
    (state) = __LINE__;                 \
    return true;                        \
    case __LINE__:;                     \
  } while (0)

#define RT_ITERATOR_END(state, current) \
  default:                              \
    break;                              \
    }                                   \
    }                                   \
    (state) = -1;                       \
    (current) = nullptr;                \
    return false;
