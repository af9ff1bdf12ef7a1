#pragma once

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"

// The process arguments the player was started with, and the options the
// engine asks about. Options begin with one or two dashes; their names match
// without regard to ASCII letter case. The vector is not copied: the caller
// keeps it alive for the life of the process.

void ParseCommandLine(int argc, const char* const* argv);

bool HasCommandLineFlag(core::string_ref name);
// The values after the first occurrence of the option, up to the next option.
dynamic_array<core::string> GetValuesForArgument(core::string_ref name);
core::string GetFirstValueForArgument(core::string_ref name);

bool IsBatchMode();
bool IsNoGraphics();
bool IsHeadless();
bool IsTestRun();
bool IsInteractiveRun();
void SetBatchMode(bool batchMode);

// Never true in this player.
bool IsGraphicsSetUpSkipped();
bool IsLoadingShaderSkipped();
