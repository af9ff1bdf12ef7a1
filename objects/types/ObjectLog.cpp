/*
 * Fills a log entry with the context object's instance id, read at the call, and submits it.
 */
#include "objects/types/ObjectLog.h"

#include "core/log/Log.h"
#include "objects/types/Object.h"

void LogWithContext(const char* message, int32_t mode, const Object& context)
{
    LogEntry entry;
    entry.message = message;
    entry.mode = mode;
    entry.instanceID = context.GetInstanceID();
    LogMessage(entry);
}
