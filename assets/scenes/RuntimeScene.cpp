#include "assets/scenes/RuntimeScene.h"

#include <algorithm>

#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"

RuntimeScene::RuntimeScene(int32_t sceneHandle, core::string_ref scenePath, int32_t sceneBuildIndex)
    : path(scenePath), name(SceneNameFromPath(scenePath)), buildIndex(sceneBuildIndex)
{
    handle = sceneHandle;
    cullingMask = ~0ull;
}

const std::vector<int32_t>& RuntimeScene::GetRoots()
{
    m_RemovedRoots = 0;
    std::erase_if(m_Roots, [this](int32_t id) {
        if (m_RootSet.find(id) == m_RootSet.end())
            return true;
        if (Object::LookupInstanceIDShared(id, true) != nullptr)
            return false;
        m_RootSet.erase(id);
        return true;
    });
    return m_Roots;
}

void RuntimeScene::DropRemovedRoots()
{
    std::erase_if(m_Roots, [this](int32_t id) { return m_RootSet.find(id) == m_RootSet.end(); });
    m_RemovedRoots = 0;
}

bool RuntimeScene::HasRoot(const GameObject& gameObject)
{
    return m_RootSet.find(gameObject.GetInstanceID()) != m_RootSet.end();
}

void RuntimeScene::AddRootGameObject(GameObject& gameObject)
{
    const int32_t id = gameObject.GetInstanceID();
    if (m_RootSet.find(id) == m_RootSet.end())
    {
        // A removed root may still sit in the list: drop it first, so that it comes back last.
        if (m_RemovedRoots != 0)
            DropRemovedRoots();
        m_RootSet.insert_unique(id, nullptr);
        m_Roots.push_back(id);
    }
    if (Transform* transform = gameObject.GetTransform())
        transform->SetSceneHandle(this);
}

void RuntimeScene::ReserveRoots(size_t count)
{
    m_Roots.reserve(m_Roots.size() + count);
    const size_t wanted = (m_RootSet.size() + count) * 3 / 2 + 1;
    uint32_t buckets = 64;
    while (buckets < wanted)
        buckets *= 2;
    if (buckets > m_RootSet.bucket_count())
        m_RootSet.resize(buckets);
}

void RuntimeScene::RemoveRootGameObject(GameObject& gameObject)
{
    // The id leaves the list on its next read, so that emptying a scene root by root stays linear.
    if (m_RootSet.erase(gameObject.GetInstanceID()) != 0)
        ++m_RemovedRoots;
    Transform* transform = gameObject.GetTransform();
    if (transform != nullptr && transform->GetSceneHandle() == this)
        transform->SetSceneHandle(nullptr);
}

void RuntimeScene::ClearRoots()
{
    m_Roots.clear();
    m_RootSet.clear();
    m_RemovedRoots = 0;
}

void RuntimeScene::AddRootTransform(Transform& transform)
{
    if (GameObject* gameObject = transform.GetGameObjectPtr())
        AddRootGameObject(*gameObject);
}

void RuntimeScene::RemoveRootTransform(Transform& transform)
{
    if (GameObject* gameObject = transform.GetGameObjectPtr())
        RemoveRootGameObject(*gameObject);
}

core::string SceneNameFromPath(core::string_ref path)
{
    const char* begin = path.data();
    const char* end = begin + path.size();
    const char* nameBegin = begin;
    for (const char* c = begin; c != end; ++c)
    {
        if (*c == '/' || *c == '\\')
            nameBegin = c + 1;
    }
    const char* nameEnd = end;
    for (const char* c = end; c != nameBegin; --c)
    {
        if (c[-1] == '.')
        {
            nameEnd = c - 1;
            break;
        }
    }
    return core::string(nameBegin, static_cast<size_t>(nameEnd - nameBegin));
}
