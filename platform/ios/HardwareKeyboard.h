#pragma once
// A hardware keyboard reaches the player only as key commands of the first
// responder, with no release: a key counts as held until no command for it
// has arrived for half a second. Main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class UIKeyCommand;

// The fixed table of key commands, each running `action`.
std::vector<std::shared_ptr<UIKeyCommand>> CreateKeyCommandTable(void (*action)(UIKeyCommand&));
// True for the codes a key command's character may name directly: 1..127.
bool IsValidCodeForButton(int32_t code);
// The engine key code a command names: its character, or the key its modifier or special input names.
int32_t KeyCodeForCommand(const UIKeyCommand& command);

// Keys pressed by key commands and not yet released, with the wall-clock time
// of their last command.
class HeldKeyTable
{
public:
    // The text of the command goes to the new input keyboard; a key not yet held is pressed.
    void HandleCommand(const UIKeyCommand& command);
    // Releases, in key order, every key without a command for more than half a second.
    void ReleaseStaleKeys();
    bool IsHeld(int32_t code) const { return m_Keys.contains(code); }

    // The clock; gettimeofday unless a test sets one.
    using Clock = double (*)();
    static void SetClock(Clock clock);

private:
    std::map<int32_t, double> m_Keys;
};

HeldKeyTable& GetHeldKeyTable();

// A key press or release from the platform: to the new input keyboard when it
// runs, and to the legacy input unless only the new input system is active.
void SetKeyStateFromPlatform(int32_t code, bool pressed);
// The legacy input manager's key state, its text of the frame and a GUI key event.
void ReportLegacyKey(int32_t code, bool pressed);
