#pragma once

#include <cstdint>

// A fixed array of 128 callbacks fired in registration order. A callback is
// registered either plain (it receives only the firing arguments) or with user
// data (it receives the user data first). Removing an entry while the array
// fires only clears it; the array is compacted when the last firing ends.
// Registering, firing and removing never allocate.
//
// The lock guards the entries, the count and the firing state, never a call:
// an array fired from several threads takes a real lock, the others take
// NoLock and stay lock-free.

namespace callbackarray
{
    constexpr uint32_t kMaxCallback = 128;
    // Reports a registration into a full array.
    void ReportRegistrationFailed();

    // For arrays registered into, removed from and fired on one thread.
    struct NoLock
    {
        void lock() {}
        void unlock() {}
    };
}

template<typename Lock, typename... Args>
class BasicCallbackArray
{
public:
    using Callback = void (*)(Args...);
    using CallbackWithUserData = void (*)(const void* userData, Args...);

    // Appends `callback` when it is given, else `withUserData` with `userData`.
    // A full array reports an error and stays unchanged.
    bool Register(Callback callback, CallbackWithUserData withUserData = nullptr, const void* userData = nullptr)
    {
        {
            Guard guard(m_Lock);
            if (m_Count < callbackarray::kMaxCallback)
            {
                Entry& entry = m_Entries[m_Count++];
                if (callback != nullptr)
                    entry = Entry{ reinterpret_cast<void*>(callback), nullptr, false };
                else
                    entry = Entry{ reinterpret_cast<void*>(withUserData), userData, true };
                return true;
            }
        }
        // Outside the lock: the report logs, which may fire this very array.
        callbackarray::ReportRegistrationFailed();
        return false;
    }

    bool Register(CallbackWithUserData withUserData, const void* userData)
    {
        return Register(nullptr, withUserData, userData);
    }

    void Unregister(Callback callback) { UnregisterEntry(reinterpret_cast<void*>(callback), nullptr); }
    void Unregister(CallbackWithUserData callback, const void* userData) { UnregisterEntry(reinterpret_cast<void*>(callback), userData); }

    bool IsRegistered(Callback callback) const { return IsRegisteredEntry(reinterpret_cast<void*>(callback), nullptr); }
    bool IsRegistered(CallbackWithUserData callback, const void* userData) const
    {
        return IsRegisteredEntry(reinterpret_cast<void*>(callback), userData);
    }

    void Invoke(Args... args)
    {
        const FiringScope firing(*this);
        // Entries appended during the firing run in the same pass.
        for (uint32_t i = 0;; ++i)
        {
            Entry entry;
            {
                Guard guard(m_Lock);
                if (i >= m_Count)
                    break;
                entry = m_Entries[i];
            }
            if (entry.callback == nullptr)
                continue;
            if (entry.withUserData)
                reinterpret_cast<CallbackWithUserData>(entry.callback)(entry.userData, args...);
            else
                reinterpret_cast<Callback>(entry.callback)(args...);
        }
    }

    uint32_t size() const
    {
        Guard guard(m_Lock);
        return m_Count;
    }
    bool empty() const { return size() == 0; }
    void Clear()
    {
        Guard guard(m_Lock);
        m_Count = 0;
        m_NeedsCompaction = false;
    }

private:
    class Guard
    {
    public:
        explicit Guard(Lock& lock) : m_Held(lock) { m_Held.lock(); }
        ~Guard() { m_Held.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Lock& m_Held;
    };

    // Nested or concurrent firings may still walk the entries: the last one
    // out compacts, also when a callback throws.
    class FiringScope
    {
    public:
        explicit FiringScope(BasicCallbackArray& array) : m_Array(array)
        {
            Guard guard(m_Array.m_Lock);
            ++m_Array.m_Firings;
        }
        ~FiringScope()
        {
            Guard guard(m_Array.m_Lock);
            if (--m_Array.m_Firings == 0 && m_Array.m_NeedsCompaction)
                m_Array.Compact();
        }
        FiringScope(const FiringScope&) = delete;
        FiringScope& operator=(const FiringScope&) = delete;

    private:
        BasicCallbackArray& m_Array;
    };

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

    bool IsRegisteredEntry(void* callback, const void* userData) const
    {
        Guard guard(m_Lock);
        return FindEntry(callback, userData) >= 0;
    }

    void UnregisterEntry(void* callback, const void* userData)
    {
        Guard guard(m_Lock);
        const int32_t index = FindEntry(callback, userData);
        if (index < 0)
            return;
        if (m_Firings > 0)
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
    // Firings in progress, nested on one thread or concurrent on several.
    uint32_t m_Firings = 0;
    bool m_NeedsCompaction = false;
    [[no_unique_address]] mutable Lock m_Lock;
};

template<typename... Args>
using CallbackArray = BasicCallbackArray<callbackarray::NoLock, Args...>;
