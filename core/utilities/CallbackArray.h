#pragma once

#include <cstdint>

// A fixed array of 128 callbacks fired in registration order. A callback is
// registered either plain (it receives only the firing arguments) or with user
// data (it receives the user data first). Removing an entry while the array
// fires only clears it; the array is compacted when the firing ends.
// Registering, firing and removing never allocate.

namespace callbackarray
{
    constexpr uint32_t kMaxCallback = 128;
    // Reports a registration into a full array.
    void ReportRegistrationFailed();
}

template<typename... Args>
class CallbackArray
{
public:
    using Callback = void (*)(Args...);
    using CallbackWithUserData = void (*)(const void* userData, Args...);

    // Appends `callback` when it is given, else `withUserData` with `userData`.
    // A full array reports an error and stays unchanged.
    bool Register(Callback callback, CallbackWithUserData withUserData = nullptr, const void* userData = nullptr)
    {
        if (m_Count == callbackarray::kMaxCallback)
        {
            callbackarray::ReportRegistrationFailed();
            return false;
        }
        Entry& entry = m_Entries[m_Count++];
        if (callback != nullptr)
            entry = Entry{ reinterpret_cast<void*>(callback), nullptr, false };
        else
            entry = Entry{ reinterpret_cast<void*>(withUserData), userData, true };
        return true;
    }

    bool Register(CallbackWithUserData withUserData, const void* userData)
    {
        return Register(nullptr, withUserData, userData);
    }

    void Unregister(Callback callback) { UnregisterEntry(reinterpret_cast<void*>(callback), nullptr); }
    void Unregister(CallbackWithUserData callback, const void* userData) { UnregisterEntry(reinterpret_cast<void*>(callback), userData); }

    bool IsRegistered(Callback callback) const { return FindEntry(reinterpret_cast<void*>(callback), nullptr) >= 0; }
    bool IsRegistered(CallbackWithUserData callback, const void* userData) const
    {
        return FindEntry(reinterpret_cast<void*>(callback), userData) >= 0;
    }

    void Invoke(Args... args)
    {
        const bool nested = m_Firing;
        m_Firing = true;
        // Entries appended during the firing run in the same pass.
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            const Entry entry = m_Entries[i];
            if (entry.callback == nullptr)
                continue;
            if (entry.withUserData)
                reinterpret_cast<CallbackWithUserData>(entry.callback)(entry.userData, args...);
            else
                reinterpret_cast<Callback>(entry.callback)(args...);
        }
        if (nested)
            return;
        m_Firing = false;
        if (m_NeedsCompaction)
            Compact();
    }

    uint32_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    void Clear() { m_Count = 0; m_NeedsCompaction = false; }

private:
    struct Entry
    {
        void* callback;
        const void* userData;
        bool withUserData;
    };

    int32_t FindEntry(void* callback, const void* userData) const
    {
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (m_Entries[i].callback == callback && m_Entries[i].userData == userData)
                return static_cast<int32_t>(i);
        }
        return -1;
    }

    void UnregisterEntry(void* callback, const void* userData)
    {
        const int32_t index = FindEntry(callback, userData);
        if (index < 0)
            return;
        if (m_Firing)
        {
            m_Entries[index].callback = nullptr;
            m_Entries[index].userData = nullptr;
            m_NeedsCompaction = true;
            return;
        }
        for (uint32_t i = static_cast<uint32_t>(index) + 1; i < m_Count; ++i)
            m_Entries[i - 1] = m_Entries[i];
        --m_Count;
    }

    void Compact()
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (m_Entries[i].callback != nullptr)
                m_Entries[kept++] = m_Entries[i];
        }
        m_Count = kept;
        m_NeedsCompaction = false;
    }

    Entry m_Entries[callbackarray::kMaxCallback] = {};
    uint32_t m_Count = 0;
    bool m_Firing = false;
    bool m_NeedsCompaction = false;
};
