#include "scripting/playerloop/GUIEventManager.h"

#include <algorithm>
#include <cfloat>

namespace
{
bool IsPress(const InputEvent& event)
{
    return event.type == InputEvent::kMouseDown || event.type == InputEvent::kKeyDown;
}

bool IsRelease(const InputEvent& event)
{
    return event.type == InputEvent::kMouseUp || event.type == InputEvent::kKeyUp;
}

int32_t ReleaseTypeOf(const InputEvent& press)
{
    return press.type == InputEvent::kMouseDown ? InputEvent::kMouseUp : InputEvent::kKeyUp;
}

// What pairs a press with its release: the button, or the key.
int32_t PairCode(const InputEvent& event)
{
    return event.type == InputEvent::kMouseDown || event.type == InputEvent::kMouseUp ? event.button : event.keyCode;
}

bool Releases(const InputEvent& press, const InputEvent& release)
{
    return release.type == ReleaseTypeOf(press) && release.displayIndex == press.displayIndex &&
           PairCode(release) == PairCode(press);
}

// A key pressed again before its release is the same key held, with one release.
bool RepeatsKey(const InputEvent& press, const InputEvent& later)
{
    return press.type == InputEvent::kKeyDown && later.type == InputEvent::kKeyDown && later.displayIndex == press.displayIndex &&
           later.keyCode == press.keyCode;
}

// Joined deltas stay finite however many there are.
float SumWithinFloat(float a, float b)
{
    return float(std::clamp(double(a) + double(b), -double(FLT_MAX), double(FLT_MAX)));
}

bool Joinable(const InputEvent& earlier, const InputEvent& later)
{
    return (later.type == InputEvent::kMouseMove || later.type == InputEvent::kMouseDrag) && earlier.type == later.type &&
           earlier.displayIndex == later.displayIndex && earlier.button == later.button &&
           earlier.modifiers == later.modifiers;
}

// The later move, carrying the earlier one's movement too.
void JoinMovement(const InputEvent& earlier, InputEvent& later)
{
    later.delta.x = SumWithinFloat(earlier.delta.x, later.delta.x);
    later.delta.y = SumWithinFloat(earlier.delta.y, later.delta.y);
}
}  // namespace

void EventObjectInit(InputEvent& event, int32_t displayIndex)
{
    event = InputEvent();
    event.displayIndex = displayIndex;
}

void GUIEventManager::QueueEvent(const InputEvent& event)
{
    switch (event.type)
    {
        case 9: case 10: case 11: case 15: case 16: case 20: case 21:
            return;
        default:
            break;
    }
    if (IsRelease(event) && TakeDroppedRelease(event))
        return;
    if (GetCount() >= kMaxEvents)
    {
        if (MergeMove(event))
            return;
        MakeRoom();
        // The press that made room may be this release's own.
        if (IsRelease(event) && TakeDroppedRelease(event))
            return;
    }
    if (event.type == InputEvent::kKeyDown)
    {
        // A key pressed again (held, repeating) has one release, which is the
        // queued press's now, also when making room for it dropped the earlier
        // press. A touch is not: every finger is button 0, and each one's press
        // has a release of its own to come.
        const int32_t release = ReleaseTypeOf(event);
        std::erase_if(m_DroppedPresses, [&](const DroppedPress& dropped) {
            return dropped.releaseType == release && dropped.displayIndex == event.displayIndex &&
                   dropped.code == PairCode(event);
        });
    }
    m_Events.push_back(event);
}

bool GUIEventManager::TakeDroppedRelease(const InputEvent& event)
{
    const auto found = std::find_if(m_DroppedPresses.begin(), m_DroppedPresses.end(), [&](const DroppedPress& dropped) {
        return dropped.releaseType == event.type && dropped.displayIndex == event.displayIndex &&
               dropped.code == PairCode(event);
    });
    if (found == m_DroppedPresses.end())
        return false;
    m_DroppedPresses.erase(found);
    return true;
}

bool GUIEventManager::MergeMove(const InputEvent& event)
{
    // Only into the newest event, so that nothing moves past a press or release.
    if (!Joinable(m_Events.back(), event))
        return false;
    InputEvent joined = event;
    JoinMovement(m_Events.back(), joined);
    m_Events.back() = joined;
    return true;
}

void GUIEventManager::MakeRoom()
{
    // Two moves in a row become one, which loses no movement; else the oldest
    // event that is neither a press nor a release goes. One pass for both.
    auto unpaired = m_Events.end();
    for (auto event = m_Events.begin(); event != m_Events.end(); ++event)
    {
        if (event + 1 != m_Events.end() && Joinable(*event, *(event + 1)))
        {
            JoinMovement(*event, *(event + 1));
            m_Events.erase(event);
            return;
        }
        if (unpaired == m_Events.end() && !IsPress(*event) && !IsRelease(*event))
            unpaired = event;
    }
    if (unpaired != m_Events.end())
    {
        m_Events.erase(unpaired);
        return;
    }
    const auto press = std::find_if(m_Events.begin(), m_Events.end(), IsPress);
    if (press == m_Events.end())
    {
        // Only releases, whose presses were read already.
        m_Events.pop_front();
        return;
    }
    // Erasing from a deque moves the others: the press is found again by its place.
    const auto pressIndex = press - m_Events.begin();
    // A repeat of the key before the release takes that release over.
    const auto release = std::find_if(press + 1, m_Events.end(),
                                      [&](const InputEvent& event) { return Releases(*press, event) || RepeatsKey(*press, event); });
    // A key down since an earlier press left the queue needs its release, queued or to come,
    // unless a release queued before this press lets it up first: then this press is a new one.
    const bool held = IsHeldKey(*press) &&
                      std::none_of(m_Events.begin(), press, [&](const InputEvent& event) { return Releases(*press, event); });
    if (release != m_Events.end())
    {
        if (!held && !RepeatsKey(*press, *release))
            m_Events.erase(release);
    }
    else if (!held)
    {
        // One entry per button or key, and no more than the queue holds.
        if (m_DroppedPresses.size() >= size_t(kMaxEvents))
            m_DroppedPresses.erase(m_DroppedPresses.begin());
        m_DroppedPresses.push_back({ReleaseTypeOf(*press), press->displayIndex, PairCode(*press)});
    }
    m_Events.erase(m_Events.begin() + pressIndex);
}

void GUIEventManager::NoteLeaving(const InputEvent& event)
{
    if (event.type != InputEvent::kKeyDown && event.type != InputEvent::kKeyUp)
        return;
    std::erase_if(m_HeldKeys, [&](const HeldKey& key) { return key.displayIndex == event.displayIndex && key.code == event.keyCode; });
    if (event.type == InputEvent::kKeyDown)
    {
        // No more than the queue holds.
        if (m_HeldKeys.size() >= size_t(kMaxEvents))
            m_HeldKeys.erase(m_HeldKeys.begin());
        m_HeldKeys.push_back({event.displayIndex, event.keyCode});
    }
}

bool GUIEventManager::IsHeldKey(const InputEvent& press) const
{
    return press.type == InputEvent::kKeyDown && std::any_of(m_HeldKeys.begin(), m_HeldKeys.end(), [&](const HeldKey& key) {
               return key.displayIndex == press.displayIndex && key.code == press.keyCode;
           });
}

bool GUIEventManager::PopEvent(InputEvent& event)
{
    if (m_Events.empty())
        return false;
    event = m_Events.front();
    m_Events.pop_front();
    NoteLeaving(event);
    return true;
}

void GUIEventManager::RemoveEvent(int32_t index)
{
    if (index < 0 || index >= GetCount())
        return;
    NoteLeaving(m_Events[index]);
    m_Events.erase(m_Events.begin() + index);
}

void GUIEventManager::Clear()
{
    // What the frame held has reached the GUI.
    for (const InputEvent& event : m_Events)
        NoteLeaving(event);
    m_Events.clear();
}

void GUIEventManager::Reset()
{
    m_Events.clear();
    m_DroppedPresses.clear();
    m_HeldKeys.clear();
}

const InputEvent* GUIEventManager::FindLastEventForDisplay(int32_t displayIndex) const
{
    for (auto event = m_Events.rbegin(); event != m_Events.rend(); ++event)
    {
        if (event->displayIndex == displayIndex)
            return &*event;
    }
    return nullptr;
}

GUIEventManager& GetGUIEventManager()
{
    static GUIEventManager manager;
    return manager;
}
