/*
 * Draws 128-bit identifiers from the kernel's random source and gives their text form and a 32-bit
 * hash.
 */
#include "core/utilities/GUID.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// A read may stop early (a signal, or past the kernel's per-call limit): carry on until every byte is filled.
bool ReadSystemRandomBytes(void* buffer, size_t size)
{
    int file = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // Non-blocking, so a pool with nothing to give fails the read, and with it the call, instead
    // of stalling the caller.
    if (file < 0)
        file = open("/dev/random", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    size_t filled = 0;
    while (filled < size)
    {
        const ssize_t got = read(file, bytes + filled, size - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero ends the loop too, as retrying it might never finish; the buffer may then be partly
        // filled.
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    close(file);
    return filled == size;
}

bool CreateGUID(GUID& out)
{
    uint8_t bytes[16];
    // Working in a local array leaves `out` untouched on failure.
    if (!ReadSystemRandomBytes(bytes, sizeof(bytes)))
        return false;
    // The high digit becomes the version: 0xAB turns into 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become the variant, 10: 0xFF turns into 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(out.data, bytes, sizeof(bytes));
    return true;
}

core::string GUIDToString(const GUID& guid, MemLabelId label)
{
    static const char kDigits[] = "0123456789abcdef";
    char text[32];
    for (int word = 0; word < 4; ++word)
    {
        // The word 0x12345678 is written as "87654321".
        for (int digit = 0; digit < 8; ++digit)
            text[word * 8 + digit] = kDigits[(guid.data[word] >> (4 * digit)) & 15];
    }
    return core::string(text, sizeof(text), label);
}

uint32_t HashOfGUID(const GUID& guid)
{
    return guid.data[0] ^ guid.data[1] ^ guid.data[2] ^ guid.data[3];
}
