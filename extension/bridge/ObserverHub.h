#pragma once
// The observers to which the bridge object reports the engine's messages and
// errors. The hub holds them weakly (the filters own them); an observer that
// is gone is skipped and dropped at the next report.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class BridgeObserver
{
public:
    virtual ~BridgeObserver() = default;
    virtual void onStartResult(bool success, int32_t code, const std::string& message) = 0;
    virtual void onFatalError(int32_t code, const std::string& message) = 0;
    virtual void onEvent(const std::string& key, const std::string& message) = 0;
};

class ObserverHub
{
public:
    ObserverHub() { observers_.max_load_factor(1); }

    // Registering the same observer again keeps one entry. False for an empty reference.
    bool add(const std::shared_ptr<BridgeObserver>& observer);
    // False when the observer was not registered.
    bool remove(const BridgeObserver* observer);
    // The live observers, in hub order; the dead ones leave the hub. Call them with the hub unlocked.
    std::vector<std::shared_ptr<BridgeObserver>> liveObservers();
    size_t size();

private:
    std::mutex mutex_;
    std::unordered_map<const BridgeObserver*, std::weak_ptr<BridgeObserver>> observers_;
};
