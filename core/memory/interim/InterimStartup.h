#pragma once

#include <cstdint>

// Start-up facts owned by other folders: the boot configuration store, the
// command line and the device's physical memory.
namespace interim
{
// An unsigned 64-bit "boot.config" key with a built-in default. Records link
// themselves into one global list in construction order and unlink at exit.
class BootConfigParameter
{
public:
    BootConfigParameter(const char* key, uint64_t defaultValue);
    ~BootConfigParameter();
    BootConfigParameter(const BootConfigParameter&) = delete;
    BootConfigParameter& operator=(const BootConfigParameter&) = delete;

    const char* Key() const { return m_Key; }
    uint64_t DefaultValue() const { return m_Default; }
    const BootConfigParameter* Next() const { return m_Next; }

    static const BootConfigParameter* First();

private:
    BootConfigParameter* m_Next = nullptr;
    const char* m_Key;
    uint64_t m_Default;
};

// The key's value at `index` read with "%llu"; the default when the key, the
// value or its text is missing or unreadable.
uint64_t BootConfigGetIntParameter(const BootConfigParameter& parameter, int index);

// Test and start-up hooks standing in for "boot.config" and the command line.
void SetBootConfigValue(const char* key, const char* value); // null value removes the key
void ClearBootConfig();
void SetCommandLineArgument(const char* flag, const char* value); // value may be null
void ClearCommandLine();
bool CommandLineHasFlag(const char* flag);
const char* CommandLineFirstValue(const char* flag); // null when absent or without value

uint64_t GetPhysicalMemoryMB();
void SetPhysicalMemoryMBForTests(uint64_t megabytes); // 0 restores the device value
}
