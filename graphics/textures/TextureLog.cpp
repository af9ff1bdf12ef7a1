/*
 * Formats a printf-style message into a string, then logs it with the given mode and the texture
 * as its context.
 */
#include "graphics/textures/TextureLog.h"

#include <cstdarg>

#include "core/strings/FormatToString.h"
#include "graphics/textures/Texture.h"
#include "objects/types/ObjectLog.h"

void LogTextureError(const Texture& texture, int32_t mode, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const core::string message = FormatToStringV(format, args);
    va_end(args);
    LogWithContext(message.c_str(), mode, texture);
}
