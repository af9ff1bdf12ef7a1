/*
 * Maps a pixel operation's numeric result to plain success or to a formatted exception left in the
 * caller's record. Codes find their format string by position in one table, so a new code needs
 * its message at the matching place in the order.
 */
#include "bindings/textures/TextureOpResult.h"

#include <iterator>

#include "graphics/textures/Texture.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
// Indexed by code − 1; each takes the operation name, then the texture's name.
const char* const kMessages[] = {
    "%s: texture data is either not readable, corrupted or does not exist. (Texture '%s')",
    "%s: size of data to be filled was larger than the size of data available in the source array. (Texture '%s')",
    "%s: the size of data to be written to would result in writing outside the target buffer bounds. (Texture '%s')",
    "%s: one of the arguments is not valid. (Texture '%s')",
    "%s: texture uses an unsupported format. (Texture '%s')",
    "%s: invalid mipmap level. (Texture '%s')",
    "%s: texture dimension is invalid (Texture '%s')",
    "%s: invalid cubemap face. (Texture '%s')",
    "%s: invalid array element. (Texture '%s')",
    "%s: texture is crunch compressed while this function does not support crunched textures. You can disable crunch compression in "
    "the Texture Import Settings. (Texture '%s')",
    "%s: something went wrong while decompressing texture data. (Texture '%s')",
    "%s: webcam is not running. (Texture '%s')",
    "%s: webcam is not readable. (Texture '%s')",
    "%s: not allowed on native textures. (Texture '%s')",
};
}

bool ReportTextureOpResult(int32_t code, const Texture& texture, const char* operation, ScriptingExceptionPtr& exception)
{
    if (code == 0)
        return true;
    // A code with no message of its own is a failure all the same.
    if (code < 1 || code > static_cast<int32_t>(std::size(kMessages)))
    {
        // This format puts the code between the operation and the texture name, while the table's
        // formats take just the two names. With 14 messages in the table, codes such as 15 and -1
        // end here.
        exception = ScriptingCreateArgumentException("%s: failed with unknown result code %d. (Texture '%s')", operation, code,
                                                     texture.GetName());
        return false;
    }
    // The range check above keeps the index within 0 to 13. Code 6, for example, reads
    // kMessages[5], the invalid mipmap level text.
    exception = ScriptingCreateArgumentException(kMessages[code - 1], operation, texture.GetName());
    return false;
}
