#include "scripting/scripts/ScriptLog.h"

#include <cstdarg>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"

void LogScriptFormat(int32_t mode, int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const core::string message = FormatToStringV(format, args);
    va_end(args);
    LogEntry entry;
    entry.message = message.c_str();
    entry.mode = mode;
    entry.instanceID = instanceID;
    LogMessage(entry);
}
