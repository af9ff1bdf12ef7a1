// The settings script hands a camera: its replacement shader, its scene and another camera's settings.

#include "core/log/Log.h"
#include "graphics/shaders/Shader.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/Scene.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "scripting/scripts/ScriptLog.h"

void Camera::SetReplacementShader(Shader* shader, const core::string& tag)
{
    m_ReplacementShader = shader != nullptr ? shader->GetInstanceID() : 0;
    m_ReplacementTag = tag;
}

void Camera::ResetReplacementShader()
{
    m_ReplacementShader = 0;
    m_ReplacementTag.clear();
}

Shader* Camera::GetReplacementShader() const
{
    return m_ReplacementShader != 0 ? dynamic_instanceID_cast<Shader>(m_ReplacementShader) : nullptr;
}

// The parameter block goes whole; what the camera holds while it renders
// (current target, temporary textures, command buffers, image effects) stays its own.
void Camera::CopyFrom(const Camera* other)
{
    if (other == nullptr)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Camera to copy from must not be null");
        return;
    }
    Transform* transform = GetTransform();
    Transform* source = other->GetTransform();
    if (transform != nullptr && source != nullptr)
    {
        transform->SetLocalScale(source->GetLocalScale());
        transform->SetPosition(source->GetPosition());
        transform->SetRotation(Normalize(source->GetRotation()));
    }
    if (GameObject* gameObject = GetGameObjectPtr(); gameObject != nullptr && other->GetGameObjectPtr() != nullptr)
        gameObject->SetLayer(other->GetGameObjectPtr()->GetLayer());
    static_cast<CameraParameters&>(*this) = other->GetParameters();
    // Script buffers among the copied targets are bound as the source binds them.
    m_ExplicitTargetBuffers = other->m_ExplicitTargetBuffers;
    m_GateFittedFieldOfView = other->m_GateFittedFieldOfView;
    m_GateFittedLensShift = other->m_GateFittedLensShift;
    FollowTargetBetweenRenders();
    // The manager files cameras by depth and target: file the copy by the ones it took.
    CameraManager* manager = GetCameraManagerPtr();
    if (IsRegisteredWithManager() && manager != nullptr)
    {
        // Refiled, not removed: a current camera stays current.
        const int32_t current = manager->GetCurrentCameraID();
        manager->RemoveCamera(*this);
        manager->AddCamera(*this);
        manager->SetCurrentCameraID(current);
    }
}

int32_t Camera::GetSceneHandle() const
{
    return m_SceneHandle != 0 && FindSceneByHandle(m_SceneHandle) != nullptr ? m_SceneHandle : 0;
}

void Camera::SetSceneFromHandle(int32_t handle)
{
    m_SceneHandle = FindSceneByHandle(handle) != nullptr ? handle : 0;
}
