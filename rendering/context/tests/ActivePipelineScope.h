#pragma once
// A render pipeline made active for a test: graphics settings name an asset
// whose managed wrapper resolves, without a managed runtime behind the loop.

#include "core/scripting/ScriptingWrapperLayout.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/GraphicsSettings.h"
#include "scripting/calls/MonoManager.h"

// Makes the managed runtime manager exist without starting a runtime, so the
// render loop runs its native steps and finds no managed method to call.
class BareScriptingManager : public MonoManager
{
public:
    BareScriptingManager() : MonoManager(MemLabelId::Manager) {}
    ~BareScriptingManager() override
    {
        // Another manager may hold the slot: one made first keeps it.
        if (ManagerContextTryGet(ManagerContext::kMonoManager) == this)
            SetManagerInContext(ManagerContext::kMonoManager, nullptr);
    }
};

// Active while the scope lives; `wrapper` is any managed object laid out as a
// wrapper (its native pointer first), which becomes the asset's managed side.
class ActivePipelineScope
{
public:
    explicit ActivePipelineScope(ScriptingObjectPtr wrapper)
        : m_SavedSettings(ManagerContextTryGet(ManagerContext::kGraphicsSettings))
    {
        SetCachedPtrOnScriptingWrapper(wrapper, m_Asset);
        m_Asset->BindManagedWrapper(wrapper);
        m_Settings->m_CustomRenderPipeline = m_Asset->GetInstanceID();
        SetManagerInContext(ManagerContext::kGraphicsSettings, m_Settings);
    }
    ~ActivePipelineScope()
    {
        SetManagerInContext(ManagerContext::kGraphicsSettings, m_SavedSettings);
        m_Asset->BindManagedWrapper(nullptr);
        Object::DestroyAndUnregister(m_Asset);
        Object::DestroyAndUnregister(m_Settings);
    }
    ActivePipelineScope(const ActivePipelineScope&) = delete;
    ActivePipelineScope& operator=(const ActivePipelineScope&) = delete;

private:
    BareScriptingManager m_Scripting;
    Object* m_SavedSettings;
    GraphicsSettings* m_Settings = NewObject<GraphicsSettings>();
    GameObject* m_Asset = NewObject<GameObject>();
};
