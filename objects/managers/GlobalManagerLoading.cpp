#include "objects/managers/GlobalManagerLoading.h"

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/PreloadData.h"
#include "objects/types/Object.h"

namespace
{
    constexpr int32_t kFirstManagerSlots[] = {
        ManagerContext::kPlayerSettings, ManagerContext::kInputManager, ManagerContext::kBuildSettings,
        ManagerContext::kGraphicsSettings, ManagerContext::kQualitySettings, ManagerContext::kRuntimeInitializeOnLoadManager,
    };
    constexpr int32_t kGlobalManagerSlotCount = ManagerContext::kFirstLevelManagerSlot;
    static_assert(kGlobalManagerSlotCount <= 32, "the slot mask has one bit per global manager");

    Object* LoadObjectOfFile(core::string_ref path, int64_t localID)
    {
        const int32_t instanceID = GetPersistentManager().InstanceIDForPathAndLocalID(path, localID);
        return instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
    }

    // A manager made from a damaged file may have taken the empty slot of its
    // own class while it loaded, and set up what the holder of that slot owns
    // (the script manager opens its assemblies). Give the slot back and free
    // the object, so that its teardown undoes the rest and the manager stored
    // for that slot loads as from a sound file.
    void ReleaseRefusedManager(Object* manager)
    {
        bool tookASlot = false;
        for (int32_t slot = 0; slot < ManagerContext::kSlotCount; ++slot)
        {
            if (ManagerContextTryGet(slot) == manager)
            {
                SetManagerInContext(slot, nullptr);
                tookASlot = true;
            }
        }
        if (tookASlot)
            Object::DestroyByInstanceID(manager->GetInstanceID());
    }
}

Object* LoadManagerFromFile(core::string_ref path, int32_t slot)
{
    return LoadObjectOfFile(path, slot + 1);
}

core::string LoadFirstGlobalManagers(core::string_ref managersPath)
{
    ManagerContext& context = GetManagerContext();
    for (int32_t slot : kFirstManagerSlots)
    {
        Object* manager = LoadManagerFromFile(managersPath, slot);
        const TypeInfo* type = context.types[slot];
        const bool ofSlotClass = manager != nullptr && type != nullptr && IsDerivedFromIndex(manager->GetRuntimeTypeIndex(), *type);
        // Whatever reads the slot takes its manager as the slot's class.
        SetManagerInContext(slot, ofSlotClass ? manager : nullptr);
        if (!ofSlotClass)
        {
            if (manager != nullptr)
                ReleaseRefusedManager(manager);
            return FormatToString("Failed to load %s (internal index #%i).\r\nMost likely data file is corrupted, or built with mismatching\r\n"
                                "editor and platform support versions.",
                                GetManagerContextClassName(slot), slot);
        }
    }
    return core::string(MemLabelId::String);
}

core::string LoadRemainingGlobalManagers(core::string_ref managersPath, core::string_ref assetsPath, uint32_t slotMask)
{
    ManagerContext& context = GetManagerContext();
    for (int32_t slot = 0; slot < kGlobalManagerSlotCount; ++slot)
    {
        const TypeInfo* type = context.types[slot];
        if ((slotMask & (1u << slot)) == 0 || type == nullptr)
            continue;
        // Whatever reads the slot takes its manager as the slot's class.
        Object* manager = LoadManagerFromFile(managersPath, slot);
        if (manager != nullptr && !IsDerivedFromIndex(manager->GetRuntimeTypeIndex(), *type))
        {
            LogFormat(kLogError, "Ignoring %s (internal index #%i): the global managers file holds a %s there",
                      GetManagerContextClassName(slot), slot, manager->GetRuntimeType().className);
            ReleaseRefusedManager(manager);
            manager = nullptr;
        }
        SetManagerInContext(slot, manager);
    }

    Object* preload = LoadObjectOfFile(assetsPath, 1);
    if (preload == nullptr || !preload->Is<PreloadData>())
        return core::string("PreloadData is missing. It should always be there.", MemLabelId::String);
    // A copy: loading may touch the preload object.
    const dynamic_array<int32_t> assets(static_cast<PreloadData*>(preload)->GetAssets());
    GetPersistentManager().LoadObjectsBatch(assets.data(), assets.size());

    if (GetPersistentManager().LoadFileCompletely(assetsPath) != 0)
        return core::string("PlayerInitEngineGraphics: Loading game manager assets failed", MemLabelId::String);
    return core::string(MemLabelId::String);
}
