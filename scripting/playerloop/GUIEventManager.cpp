#include "scripting/playerloop/GUIEventManager.h"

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
            m_Events.push_back(event);
    }
}

bool GUIEventManager::PopEvent(InputEvent& event)
{
    if (m_Events.empty())
        return false;
    event = m_Events.front();
    m_Events.pop_front();
    return true;
}

void GUIEventManager::RemoveEvent(int32_t index)
{
    if (index >= 0 && index < GetCount())
        m_Events.erase(m_Events.begin() + index);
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
