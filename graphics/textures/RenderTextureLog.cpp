/*
 * Forwards printf-style messages to LogFormatV, as scripting errors or warnings tied to the given
 * instance id.
 */
#include "graphics/textures/RenderTextureLog.h"

#include <cstdarg>

#include "core/log/Log.h"

void LogRenderTextureError(int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatV(kLogScriptingError, instanceID, format, args);
    va_end(args);
}

void LogRenderTextureWarning(int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatV(kLogScriptingWarning, instanceID, format, args);
    va_end(args);
}
