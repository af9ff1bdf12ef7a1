/*
 * Passes its variadic arguments to LogFormatV as a va_list, ended before returning.
 */
#include "scripting/scripts/ScriptLog.h"

#include <cstdarg>

#include "core/log/Log.h"

void LogScriptFormat(int32_t mode, int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatV(mode, instanceID, format, args);
    va_end(args);
}
