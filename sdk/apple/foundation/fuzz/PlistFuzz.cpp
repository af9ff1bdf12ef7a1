// Property-list files from outside (Settings bundles, Info.plist): read, and
// write back what was read.
#include "sdk/apple/foundation/PlistValue.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    // An in-memory file: the reader takes paths.
    const int fd = memfd_create("plist-fuzz", MFD_CLOEXEC);
    if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const PlistValue dictionary = PlistValue::dictionaryWithContentsOfFile(path);
    if (dictionary.isDictionary()) {
        ftruncate(fd, 0);
        dictionary.writeToFile(path, false);
    }
    close(fd);
    return 0;
}
