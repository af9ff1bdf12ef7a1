#include "graphics/textures/TextureLog.h"

#include <cstdarg>
#include <cstdio>

#include "graphics/textures/Texture.h"
#include "objects/types/ObjectLog.h"

void LogTextureError(const Texture& texture, int32_t mode, const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    LogWithContext(message, mode, texture);
}
