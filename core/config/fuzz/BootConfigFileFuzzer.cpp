// A "boot.config" file as the player reads it at start-up, then its values
// through the integer and boolean parsers the typed parameters use.
#include "core/config/BootConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("boot.config", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) == static_cast<ssize_t>(size))
    {
        const char* arguments[] = { "-extra", "1" };
        if (BootConfigData::ReadFile(arguments, 2, "/proc/self/fd/%d", fd))
        {
            const BootConfigData& store = GetBootConfigData();
            // Keys the player reads, and one the arguments set.
            const char* keys[] = { "job-worker-count", "gc-max-time-slice", "extra" };
            for (const char* key : keys)
            {
                for (size_t i = 0; i < 2; ++i)
                {
                    const char* value = store.GetValue(key, i);
                    BootConfigParseInt32(value, -1);
                    BootConfigParseUInt32(value, 1);
                    BootConfigParseUInt64(value, 2);
                    BootConfigParseBool(value, false);
                }
            }
        }
    }
    close(fd);
    // The bytes themselves as a value.
    const std::string text(reinterpret_cast<const char*>(data), size);
    BootConfigParseInt32(text.c_str(), -1);
    BootConfigParseUInt32(text.c_str(), 1);
    BootConfigParseUInt64(text.c_str(), 2);
    BootConfigParseBool(text.c_str(), false);
    return 0;
}
