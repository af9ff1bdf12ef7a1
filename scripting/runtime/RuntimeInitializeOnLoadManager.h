#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "objects/managers/GameManager.h"
#include "objects/managers/ManagerContext.h"

// A name of a listed method, its class or assembly. A list may hold a great
// many entries naming the same few things (or nothing), so each distinct text
// is kept once for the process and every call naming it points to that copy.
// The text holds no NUL byte: such a name is refused before it gets here.
class RuntimeInitializeOnLoadName
{
public:
    RuntimeInitializeOnLoadName() = default;
    RuntimeInitializeOnLoadName(const char* text) { Assign(text, std::strlen(text)); }
    RuntimeInitializeOnLoadName& operator=(const char* text)
    {
        Assign(text, std::strlen(text));
        return *this;
    }
    void Assign(const char* text, size_t length);

    const char* c_str() const { return m_Text; }
    bool empty() const { return *m_Text == '\0'; }

private:
    const char* m_Text = "";
};

// One static managed method that the player calls at a fixed point of start-up
// or scene loading.
struct RuntimeInitializeOnLoadCall
{
    RuntimeInitializeOnLoadName assemblyName;
    RuntimeInitializeOnLoadName nameSpace;
    RuntimeInitializeOnLoadName className;
    RuntimeInitializeOnLoadName methodName;
    int32_t loadTypes = 0; // one load type, 0 to 4
    bool isZerozaClass = false;
};

// Load types: the points of the player's life at which methods run.
enum RuntimeInitializeLoadType : int32_t
{
    kLoadTypeAfterSceneLoad = 0,
    kLoadTypeBeforeSceneLoad = 1,
    kLoadTypeAfterAssembliesLoaded = 2,
    kLoadTypeBeforeSplashScreen = 3,
    kLoadTypeSubsystemRegistration = 4,
};

inline bool IsRuntimeInitializeLoadType(int32_t loadType)
{
    return loadType >= kLoadTypeAfterSceneLoad && loadType <= kLoadTypeSubsystemRegistration;
}

// Holds no data of its own: the method list lives in process-wide tables,
// filled once from the build's list and indexed by load type. The manager's
// presence in its manager-context slot switches the start-up hooks on.
class RuntimeInitializeOnLoadManager : public GlobalGameManager
{
    VISTREL_CLASS(RuntimeInitializeOnLoadManager, GlobalGameManager)
public:
    explicit RuntimeInitializeOnLoadManager(MemLabelId label) : GlobalGameManager(label) {}

    static constexpr int32_t kManagerContextSlot = ManagerContext::kRuntimeInitializeOnLoadManager;

    // Appends the calls, re-sorts the whole table (engine classes first, then
    // assembly, class and method name; equal entries keep their order) and
    // rebuilds the load-type index; a call of no known load type is kept but never runs.
    static void RegisterMethods(const dynamic_array<RuntimeInitializeOnLoadCall>& calls);
    // The same, taking over the list's storage when the table is still empty.
    static void RegisterMethods(dynamic_array<RuntimeInitializeOnLoadCall>&& calls);
    // Takes out of the table every call `drop` answers true for, in table order,
    // and rebuilds the index.
    static void UnregisterMethods(bool (*drop)(const RuntimeInitializeOnLoadCall& call));
    // Calls every method of the load type in table order. A class or method
    // that cannot be found is skipped without a message.
    static void ExecuteMethods(int32_t loadType);
    static bool HasMethodsOfType(int32_t loadType);
    // The table in its sorted order.
    static const dynamic_array<RuntimeInitializeOnLoadCall>& GetCalls();

    // Installed by the scripting runtime: finds the class and method and calls
    // it as a static method without arguments.
    using StaticMethodInvoker = void (*)(const RuntimeInitializeOnLoadCall& call);
    static void SetStaticMethodInvoker(StaticMethodInvoker invoker);

    // Class initialise and clean-up: add and remove the player's hooks.
    static void InitializeClass();
    static void CleanupClass();
};
