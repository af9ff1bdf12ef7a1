#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/strings/StringRef.h"

// Console output goes through ConsoleVPrintf, where the player layer may install
// a hook. Console kinds: 0 error, 1 assert, 2 warning, 3 log, 5 plain printing.
constexpr int32_t kConsoleKindPlain = 5;

// Returns 0 when it consumed the output; anything else lets standard output have it too.
using ConsolePrintHook = int32_t (*)(int32_t kind, const char* format, va_list args);
void SetConsolePrintHook(ConsolePrintHook hook);
// A hook that drops every line, for runs where refused inputs would print millions of them.
int32_t DropConsoleOutput(int32_t kind, const char* format, va_list args);
inline void SilenceConsole() { SetConsolePrintHook(&DropConsoleOutput); }

void ConsoleVPrintf(int32_t kind, const char* format, va_list args);
void ConsolePrintf(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vfprintf to standard output, then flush; nothing without standard output.
void WriteConsoleStdout(const char* format, va_list args);
// Status lines that bypass the log.
void PrintToConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a long text in pieces of at most `maximumPieceLength` (negative: 1023) characters, one per line.
void PrintLongTextToConsole(const char* text, int32_t maximumPieceLength = -1);
void OpenConsoleFile();
