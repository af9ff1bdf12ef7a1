#pragma once

#include <cstdint>
#include <type_traits>

#include "core/utilities/FirstThrow.h"

// A fixed array of 128 callbacks fired in registration order. A callback is
// registered either plain (it receives only the firing arguments) or with user
// data (it receives the user data first). Removing an entry while the array
// fires only marks it; the array is compacted when the last firing ends.
// Registering, firing and removing never allocate. A callback taken out and
// registered again during a firing runs at most once in that firing.
//
// The lock guards the entries, the count and the firing state, never a call:
// an array fired from several threads takes a real lock, the others take
// NoLock and stay lock-free. On a locked array a removal returns only once no
// other thread is still inside the removed callback, so that its user data
// may go right after; so does a removal of an entry already taken out (by
// another thread or a clear) while a call of it still runs, and a removal of
// an entry registered again while a call of the earlier one still runs. A
// remover that is itself inside a call of the callback waits only for the
// other calls of the entry it found live that began under that registration.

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

    // The calls of locked arrays' entries the current thread is inside, innermost first.
    struct ActiveCall
    {
        const void* array;
        uint32_t index;
        // The entry's revivals when the call began.
        uint32_t revivals;
        ActiveCall* outer;
    };
    void EnterCall(ActiveCall& call);
    void LeaveCall(ActiveCall& call);
    uint32_t CallsOnThisThread(const void* array, uint32_t index);
    // Only the calls that began since the entry was last brought back.
    uint32_t CallsOnThisThread(const void* array, uint32_t index, uint32_t revivals);
    // Between two looks at a removed entry another thread is still calling.
    void PauseForOtherThreadsCall();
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
            const uint8_t replaces = m_Firings > 0 ? FindRemovedEntry(callback, withUserData, userData) : kNoEntry;
            // A full array with the pair's slot still taken out: the pair takes
            // no more room than it had, so it keeps that slot and its place. So
            // does a slot at the tail with no call in it: it stands where an
            // appended entry would, and a pair taken out and registered again
            // and again while firings stay under way would else fill the array.
            if (replaces != kNoEntry &&
                (m_Count == callbackarray::kMaxCallback || (replaces + 1u == m_Count && m_Entries[replaces].calls == 0)))
            {
                Entry& entry = m_Entries[replaces];
                entry.removed = false;
                // Calls still running there belong to the earlier registration.
                ++entry.revivals;
                entry.callsSinceRevival = 0;
                return true;
            }
            if (m_Count == callbackarray::kMaxCallback && m_Firings > 0)
                DropRemovedUnreachedTail();
            if (m_Count < callbackarray::kMaxCallback)
            {
                Entry& entry = m_Entries[m_Count++];
                if (callback != nullptr)
                    entry = Entry{ reinterpret_cast<void*>(callback), nullptr, false, false, replaces, 0, 0, 0 };
                else
                    entry = Entry{ reinterpret_cast<void*>(withUserData), userData, true, false, replaces, 0, 0, 0 };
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

    // A callback that throws keeps none after it from running; the first throw
    // goes on to the caller once all have run.
    void Invoke(Args... args)
    {
        const FiringScope firing(*this);
        FirstThrow first;
        // Entries this firing has run, or skipped as registered again after they ran.
        uint64_t ran[(callbackarray::kMaxCallback + 63) / 64] = {};
        // Entries appended during the firing run in the same pass, unless they
        // register again one that it has already run.
        for (uint32_t i = 0;; ++i)
        {
            Entry entry;
            bool runs = false;
            {
                Guard guard(m_Lock);
                if (i >= m_Count)
                    break;
                if (m_Reached <= i)
                    m_Reached = i + 1;
                entry = m_Entries[i];
                if (!IsLive(entry))
                    continue;
                runs = !RanEarlierInChain(ran, entry.replaces);
                if (kLocked && runs)
                {
                    ++m_Entries[i].calls;
                    ++m_Entries[i].callsSinceRevival;
                }
            }
            ran[i / 64] |= uint64_t{ 1 } << (i % 64);
            if (!runs)
                continue;
            first.Run([&] {
                const CallScope call(*this, i, entry.revivals);
                if (entry.withUserData)
                    reinterpret_cast<CallbackWithUserData>(entry.callback)(entry.userData, args...);
                else
                    reinterpret_cast<Callback>(entry.callback)(args...);
            });
        }
        first.Rethrow();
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
        if (m_Firings > 0)
        {
            // Entries keep their places while a firing walks them: one it ran and
            // registered again would otherwise land in a later place and run twice.
            // Other threads may be inside their calls too.
            for (uint32_t i = 0; i < m_Count; ++i)
                m_Entries[i].removed = true;
            m_NeedsCompaction = m_Count > 0;
            return;
        }
        m_Count = 0;
        m_NeedsCompaction = false;
    }

private:
    static constexpr bool kLocked = !std::is_same_v<Lock, callbackarray::NoLock>;
    static constexpr uint8_t kNoEntry = 0xff;
    static_assert(callbackarray::kMaxCallback <= kNoEntry);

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
            if (m_Array.m_Firings++ == 0)
                m_Array.m_Reached = 0;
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

    // Counts a locked array's calls of entry `index` while they run (the
    // firing keeps the entries in place).
    class CallScope
    {
    public:
        CallScope(BasicCallbackArray& array, uint32_t index, uint32_t revivals)
            : m_Array(array), m_Call{&array, index, revivals, nullptr}
        {
            if constexpr (kLocked)
                callbackarray::EnterCall(m_Call);
        }
        ~CallScope()
        {
            if constexpr (kLocked)
            {
                callbackarray::LeaveCall(m_Call);
                Guard guard(m_Array.m_Lock);
                Entry& entry = m_Array.m_Entries[m_Call.index];
                --entry.calls;
                if (entry.revivals == m_Call.revivals)
                    --entry.callsSinceRevival;
            }
        }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        BasicCallbackArray& m_Array;
        callbackarray::ActiveCall m_Call;
    };

    struct Entry
    {
        void* callback;
        const void* userData;
        bool withUserData;
        // Taken out during a firing; it keeps its callback and user data until
        // compaction, so that a later removal of them finds the calls to wait for.
        bool removed;
        // Registered again during a firing: the removed entry it follows.
        uint8_t replaces;
        // Calls in progress (locked arrays).
        uint32_t calls;
        // Times a registration into a full array brought the taken-out slot
        // back, and the calls in progress that began since.
        uint32_t revivals;
        uint32_t callsSinceRevival;
    };

    static bool IsLive(const Entry& entry) { return entry.callback != nullptr && !entry.removed; }

    // The entry's calls in progress that began before any revival after `revivals`.
    static uint32_t CallsBeforeRevival(const Entry& entry, uint32_t revivals)
    {
        return entry.revivals == revivals ? entry.calls : entry.calls - entry.callsSinceRevival;
    }

    bool Matches(uint32_t index, void* callback, const void* userData) const
    {
        return m_Entries[index].callback == callback && m_Entries[index].userData == userData;
    }

    int32_t FindEntry(void* callback, const void* userData) const
    {
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (!m_Entries[i].removed && Matches(i, callback, userData))
                return static_cast<int32_t>(i);
        }
        return -1;
    }

    // The last removed entry of the pair, whose run a firing still remembers.
    uint8_t FindRemovedEntry(Callback callback, CallbackWithUserData withUserData, const void* userData) const
    {
        void* function = callback != nullptr ? reinterpret_cast<void*>(callback) : reinterpret_cast<void*>(withUserData);
        const void* data = callback != nullptr ? nullptr : userData;
        for (uint32_t i = m_Count; i-- > 0;)
        {
            if (m_Entries[i].removed && Matches(i, function, data))
                return static_cast<uint8_t>(i);
        }
        return kNoEntry;
    }

    // Whether a firing ran the removed entry `replaces`, or any that entry was
    // itself registered again for: taken out and registered twice, a callback
    // must still run once.
    bool RanEarlierInChain(const uint64_t* ran, uint8_t replaces) const
    {
        for (uint8_t i = replaces; i != kNoEntry; i = m_Entries[i].replaces)
        {
            if ((ran[i / 64] & (uint64_t{ 1 } << (i % 64))) != 0)
                return true;
        }
        return false;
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
        {
            if constexpr (kLocked)
                WaitForCallsOfRemovedEntries(callback, userData);
            return;
        }
        if (m_Firings > 0)
        {
            m_Entries[index].removed = true;
            m_NeedsCompaction = true;
            if constexpr (kLocked)
            {
                ++m_Firings;
                if (CallsPairOnThisThread(callback, userData))
                    WaitWhileOtherThreadsCallSinceRevival(static_cast<uint32_t>(index));
                else
                    WaitWhileOtherThreadsCall(static_cast<uint32_t>(index), 0);
                // Taken out and registered again while another thread is still
                // inside the earlier entry: that call is the removed callback too.
                WaitForCallsOfRemovedEntriesHeld(callback, userData);
                EndHeldFiring();
            }
            return;
        }
        for (uint32_t i = static_cast<uint32_t>(index) + 1; i < m_Count; ++i)
            m_Entries[i - 1] = m_Entries[i];
        --m_Count;
    }

    // Called with the lock held and a firing held, so that no compaction moves the entry.
    // Calls that began after the slot was brought back meanwhile belong to a
    // later registration, which this removal did not take out.
    void WaitWhileOtherThreadsCall(uint32_t index, uint32_t own)
    {
        const uint32_t revivals = m_Entries[index].revivals;
        while (CallsBeforeRevival(m_Entries[index], revivals) > own)
        {
            m_Lock.unlock();
            callbackarray::PauseForOtherThreadsCall();
            m_Lock.lock();
        }
    }

    // A remover inside a call of the pair waits only for the calls of the
    // registration it found live: those that began before the slot was brought
    // back may be removers of the earlier registration waiting for this one.
    void WaitWhileOtherThreadsCallSinceRevival(uint32_t index)
    {
        const uint32_t revivals = m_Entries[index].revivals;
        while (m_Entries[index].revivals == revivals &&
               m_Entries[index].callsSinceRevival > callbackarray::CallsOnThisThread(this, index, revivals))
        {
            m_Lock.unlock();
            callbackarray::PauseForOtherThreadsCall();
            m_Lock.lock();
        }
    }

    // A thread inside a call of the pair, through any of its entries, does not
    // wait: two of them removing it would wait for each other.
    void WaitForCallsOfRemovedEntries(void* callback, const void* userData)
    {
        if (m_Firings == 0)
            return;
        ++m_Firings;
        WaitForCallsOfRemovedEntriesHeld(callback, userData);
        EndHeldFiring();
    }

    // Called with the lock held and a firing held.
    void WaitForCallsOfRemovedEntriesHeld(void* callback, const void* userData)
    {
        if (CallsPairOnThisThread(callback, userData))
            return;
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (m_Entries[i].removed && Matches(i, callback, userData))
                WaitWhileOtherThreadsCall(i, 0);
        }
    }

    bool CallsPairOnThisThread(void* callback, const void* userData) const
    {
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (Matches(i, callback, userData) && callbackarray::CallsOnThisThread(this, i) > 0)
                return true;
        }
        return false;
    }

    void EndHeldFiring()
    {
        if (--m_Firings == 0 && m_NeedsCompaction)
            Compact();
    }

    // Taken-out entries past every live one that no firing under way has reached
    // yet: none of them ran or is being called, and no live entry follows them
    // back, so a full array cleared during a firing makes room there.
    void DropRemovedUnreachedTail()
    {
        while (m_Count > m_Reached && !IsLive(m_Entries[m_Count - 1]))
            --m_Count;
    }

    void Compact()
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (IsLive(m_Entries[i]))
            {
                m_Entries[kept] = m_Entries[i];
                m_Entries[kept++].replaces = kNoEntry;
            }
        }
        m_Count = kept;
        m_NeedsCompaction = false;
    }

    Entry m_Entries[callbackarray::kMaxCallback] = {};
    uint32_t m_Count = 0;
    // Firings in progress, nested on one thread or concurrent on several.
    uint32_t m_Firings = 0;
    // One past the furthest entry the firings under way have reached.
    uint32_t m_Reached = 0;
    bool m_NeedsCompaction = false;
    [[no_unique_address]] mutable Lock m_Lock;
};

template<typename... Args>
using CallbackArray = BasicCallbackArray<callbackarray::NoLock, Args...>;
