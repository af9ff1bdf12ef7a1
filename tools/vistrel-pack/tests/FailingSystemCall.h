#pragma once
// Makes one system call fail for the rest of the calling process's life, to
// drive the paths that only a failing kernel takes. Use it in a child process.

// False when the filter could not be installed.
bool FailSystemCall(long number, int error);
