#pragma once

// ThreadSanitizer keeps shadow memory for every word a thread touches and a
// synchronisation record for every address it stores to with release order:
// filling and emptying a whole handle table (16M slots, each with an atomic
// generation) that way takes gigabytes. Inside this scope the calling thread's
// accesses and synchronisation go unwatched; keep to single-threaded bulk work.
#if defined(__SANITIZE_THREAD__)
extern "C" {
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
void AnnotateIgnoreSyncBegin(const char* file, int line);
void AnnotateIgnoreSyncEnd(const char* file, int line);
}
#endif

class UnwatchedByThreadSanitizer {
 public:
  UnwatchedByThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
#endif
  }
  ~UnwatchedByThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  }
  UnwatchedByThreadSanitizer(const UnwatchedByThreadSanitizer&) = delete;
  UnwatchedByThreadSanitizer& operator=(const UnwatchedByThreadSanitizer&) = delete;
};
