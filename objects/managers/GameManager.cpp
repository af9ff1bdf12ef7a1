#include "objects/managers/GameManager.h"

#include "objects/types/ObjectTransfer.h"

#include "objects/managers/ManagerContext.h"
#include "objects/types/TypeRegistry.h"

VISTREL_IMPLEMENT_CLASS(GameManager, 9, { .isAbstract = true });
VISTREL_IMPLEMENT_CLASS(GlobalGameManager, 6, { .isAbstract = true });
VISTREL_IMPLEMENT_CLASS(LevelGameManager, 3, { .isAbstract = true });

// Managers without fields of their own still store their root node.
template<class TransferFunction>
void GameManager::Transfer(TransferFunction&)
{
}

VISTREL_IMPLEMENT_TRANSFER(GameManager)

namespace
{
    // A manager not yet registered has no type index (all ones), past the table's end.
    const char* ClassNameOf(const Object& object)
    {
        const uint32_t index = object.GetRuntimeTypeIndex();
        const TypeInfo* type = index < GetRuntimeTypeTable().count ? GetTypeByRuntimeTypeIndex(index) : nullptr;
        return type != nullptr ? type->className : object.GetRuntimeType().className;
    }
}

void GameManager::CleanupBeforeDestroy()
{
    for (int32_t slot = 0; slot < ManagerContext::kSlotCount; ++slot)
    {
        if (ManagerContextTryGet(slot) == this)
            SetManagerInContext(slot, nullptr);
    }
}

const char* GlobalGameManager::GetName() const { return ClassNameOf(*this); }
const char* LevelGameManager::GetName() const { return ClassNameOf(*this); }
