#include "objects/plugins/ProfilerCallbacksInterface.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/threads/Thread.h"
#include "core/utilities/InitializeAndCleanup.h"

namespace
{
    constexpr int32_t kOk = 0;
    constexpr int32_t kNotRunning = -1;

    // A plug-in's listener on one marker. Detached listeners stay allocated
    // until the next frame boundary, and then until the walks of their marker
    // that may still hold them have left.
    struct MarkerListener
    {
        ProfilerMarker* marker;
        ProfilerMarkerEventCallbackNode* node;
    };

    // Waits outside the mutex: a walk being waited for may be in a handler
    // that unregisters a listener. Every listener is freed before its marker:
    // the registry's destruction releases them first.
    void FreeListeners(const std::vector<MarkerListener>& retired)
    {
        std::vector<const ProfilerMarker*> waited;
        for (const MarkerListener& listener : retired)
        {
            if (std::find(waited.begin(), waited.end(), listener.marker) == waited.end())
            {
                listener.marker->WaitForWalksBeforeUnlink();
                waited.push_back(listener.marker);
            }
        }
        for (const MarkerListener& listener : retired)
            delete listener.node;
    }

    struct Listeners;
    Listeners& GetListeners();

    struct Listeners
    {
        Listeners()
        {
            pthread_atfork(&HoldForFork, &LetGoAfterFork, &ForgetTheParentsReclaimer);
            SetProfilerRegistryDestroyHook(&ReleaseProfilerPluginListeners);
        }

        std::mutex mutex;
        std::vector<MarkerListener> attached;
        std::vector<MarkerListener> retired;
        // Changed outside the mutex: the frame callbacks run under the registry's own lock.
        std::atomic<bool> frameCallbackRegistered{ false };

        // The frame boundary hands retired listeners to this thread: it runs
        // under the registry's frame lock, and a handler still walking their
        // marker may be waiting for that lock.
        std::unique_ptr<Thread> reclaimer;
        // A forked child's copy of the parent's reclaimer: never joined, freed by the child's stop.
        std::unique_ptr<Thread> parentsReclaimer;
        std::condition_variable wake;
        bool freeRequested = false;
        bool stopping = false;

        // The lists and the reclaimer's state reach a child whole.
        static void HoldForFork() { GetListeners().mutex.lock(); }
        static void LetGoAfterFork() { GetListeners().mutex.unlock(); }
        // A child has only the forking thread: the parent's reclaimer, which
        // nobody there can join, and its wait are left to the parent, and the
        // child starts its own at its next frame boundary.
        static void ForgetTheParentsReclaimer()
        {
            Listeners& listeners = GetListeners();
            // Nothing is freed here: another thread of the parent may have held the allocator.
            if (listeners.parentsReclaimer == nullptr)
                listeners.parentsReclaimer = std::move(listeners.reclaimer);
            else
                (void)listeners.reclaimer.release();
            listeners.stopping = false;
            // A wait of a thread the child lacks would hold back its signals and its destruction for good.
            new (&listeners.wake) std::condition_variable;
            listeners.mutex.unlock();
        }

        static void* ReclaimerMain(void* listeners)
        {
            static_cast<Listeners*>(listeners)->Reclaim();
            return nullptr;
        }

        void Reclaim()
        {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;)
            {
                wake.wait(lock, [this] { return freeRequested || stopping; });
                if (!freeRequested)
                    return;
                freeRequested = false;
                std::vector<MarkerListener> batch;
                batch.swap(retired);
                lock.unlock();
                FreeListeners(batch);
                lock.lock();
            }
        }

        // Called outside the frame lock; listeners it left unfreed stay in `retired`.
        void StopReclaimer()
        {
            std::unique_ptr<Thread> stopped;
            {
                std::lock_guard<std::mutex> lock(mutex);
                parentsReclaimer.reset();
                if (reclaimer == nullptr)
                    return;
                stopping = true;
                stopped = std::move(reclaimer);
            }
            wake.notify_one();
            stopped->WaitForExit();
            std::lock_guard<std::mutex> lock(mutex);
            stopping = false;
        }
    };

    // The reclaimer is not left running into the rest of the exit.
    struct StopReclaimerAtExit
    {
        Listeners* listeners;
        ~StopReclaimerAtExit() { listeners->StopReclaimer(); }
    };

    // Never destroyed: plug-ins take their listeners off from their own static
    // destructors, which may run after this unit's.
    Listeners& GetListeners()
    {
        static Listeners* listeners = new Listeners();
        static StopReclaimerAtExit stop{ listeners };
        return *listeners;
    }

    void FreeRetiredAtFrameBoundary(void*)
    {
        Listeners& listeners = GetListeners();
        {
            std::lock_guard<std::mutex> lock(listeners.mutex);
            if (listeners.retired.empty())
                return;
            listeners.freeRequested = true;
            if (listeners.reclaimer == nullptr && !listeners.stopping)
            {
                listeners.reclaimer = std::make_unique<Thread>();
                listeners.reclaimer->SetName("Profiler.Listeners");
                listeners.reclaimer->Run(&Listeners::ReclaimerMain, &listeners);
            }
        }
        listeners.wake.notify_one();
    }

    template<class Callback>
    int32_t WithRegistry(void (*operation)(ProfilerMarkerRegistry&, Callback, void*), Callback callback, void* userData)
    {
        ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
        if (registry == nullptr)
            return kNotRunning;
        operation(*registry, callback, userData);
        return kOk;
    }

    // The registry calls a listener as soon as it is registered or at the next
    // frame: a null one is refused, as for marker events.
    template<class Callback>
    int32_t RegisterWithRegistry(void (*operation)(ProfilerMarkerRegistry&, Callback, void*), Callback callback, void* userData)
    {
        if (callback == nullptr)
            return kNotRunning;
        return WithRegistry(operation, callback, userData);
    }

    int32_t RegisterCategory(ProfilerCreateCategoryCallback callback, void* userData) { return RegisterWithRegistry(&RegisterCreateCategoryCallback, callback, userData); }
    int32_t UnregisterCategory(ProfilerCreateCategoryCallback callback, void* userData) { return WithRegistry(&UnregisterCreateCategoryCallback, callback, userData); }
    int32_t RegisterMarker(ProfilerCreateMarkerCallback callback, void* userData) { return RegisterWithRegistry(&RegisterCreateMarkerCallback, callback, userData); }
    int32_t UnregisterMarker(ProfilerCreateMarkerCallback callback, void* userData) { return WithRegistry(&UnregisterCreateMarkerCallback, callback, userData); }
    int32_t RegisterFrame(ProfilerFrameCallback callback, void* userData) { return RegisterWithRegistry(&RegisterFrameCallback, callback, userData); }
    int32_t UnregisterFrame(ProfilerFrameCallback callback, void* userData) { return WithRegistry(&UnregisterFrameCallback, callback, userData); }
    int32_t NoThreadRegistry(ProfilerCreateThreadCallback, void*) { return kNotRunning; }

    int32_t RegisterMarkerEvent(const ProfilerMarker* marker, ProfilerMarkerEventCallback callback, void* userData)
    {
        ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
        if (registry == nullptr || marker == nullptr || callback == nullptr)
            return kNotRunning;
        Listeners& listeners = GetListeners();
        if (!listeners.frameCallbackRegistered.exchange(true))
            RegisterFrameCallback(*registry, &FreeRetiredAtFrameBoundary, nullptr);
        std::lock_guard<std::mutex> lock(listeners.mutex);
        auto* node = new ProfilerMarkerEventCallbackNode{ callback, userData };
        ProfilerMarker* target = const_cast<ProfilerMarker*>(marker); // the chain is the only part that changes
        AddMarkerEventCallback(*registry, node, target->callbacks);
        listeners.attached.push_back({ target, node });
        return kOk;
    }

    int32_t UnregisterMarkerEvent(const ProfilerMarker* marker, ProfilerMarkerEventCallback callback, void* userData)
    {
        ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
        if (registry == nullptr)
            return kNotRunning;
        Listeners& listeners = GetListeners();
        std::lock_guard<std::mutex> lock(listeners.mutex);
        std::erase_if(listeners.attached, [&](const MarkerListener& listener) {
            const bool matches = (marker == nullptr || listener.marker == marker) && listener.node->callback == callback &&
                                 (userData == nullptr || listener.node->userData == userData);
            if (!matches)
                return false;
            RemoveMarkerEventCallback(*registry, listener.node, listener.marker->callbacks);
            listeners.retired.push_back(listener);
            return true;
        });
        return kOk;
    }

    void RegisterInRegistry(void*)
    {
        GetPluginInterfaceRegistry()->RegisterInterface(kProfilerCallbacksInterfaceGUID,
                                                        const_cast<ProfilerCallbacksInterface*>(&GetProfilerCallbacksInterface()));
    }

    void UnregisterFromRegistry(void*)
    {
        ReleaseProfilerPluginListeners();
        GetPluginInterfaceRegistry()->RegisterInterface(kProfilerCallbacksInterfaceGUID, nullptr);
    }

    // After the profiler's registry (order -200) and before its clean-up.
    AutoInitializeAndCleanup s_Registration(&RegisterInRegistry, &UnregisterFromRegistry, 0);
}

const ProfilerCallbacksInterface& GetProfilerCallbacksInterface()
{
    static const ProfilerCallbacksInterface table = {
        &RegisterCategory, &UnregisterCategory, &RegisterMarker,   &UnregisterMarker,  &RegisterMarkerEvent,
        &UnregisterMarkerEvent, &RegisterFrame, &UnregisterFrame, &NoThreadRegistry, &NoThreadRegistry,
    };
    return table;
}

void ReleaseProfilerPluginListeners()
{
    Listeners& listeners = GetListeners();
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (listeners.frameCallbackRegistered.exchange(false) && registry != nullptr)
        UnregisterFrameCallback(*registry, &FreeRetiredAtFrameBoundary, nullptr);
    {
        std::lock_guard<std::mutex> lock(listeners.mutex);
        for (const MarkerListener& listener : listeners.attached)
        {
            if (registry != nullptr)
                RemoveMarkerEventCallback(*registry, listener.node, listener.marker->callbacks);
            listeners.retired.push_back(listener);
        }
        listeners.attached.clear();
    }
    listeners.StopReclaimer();
    std::vector<MarkerListener> retired;
    {
        std::lock_guard<std::mutex> lock(listeners.mutex);
        retired.swap(listeners.retired);
    }
    FreeListeners(retired);
}
