#include "assets/scenes/RuntimeScene.h"

#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"

RuntimeScene::RuntimeScene(int32_t sceneHandle, core::string_ref scenePath, int32_t sceneBuildIndex)
    : path(scenePath), name(SceneNameFromPath(scenePath)), buildIndex(sceneBuildIndex)
{
    handle = sceneHandle;
    cullingMask = ~0ull;
}

bool RuntimeScene::IsCurrentEntry(size_t index)
{
    const auto found = m_RootSet.find(m_Roots[index]);
    return found != m_RootSet.end() && reinterpret_cast<uintptr_t>(found->value) == m_RootStamps[index];
}

const std::vector<int32_t>& RuntimeScene::GetRoots()
{
    CompactRoots(true);
    return m_Roots;
}

void RuntimeScene::CompactRoots(bool dropDestroyed)
{
    size_t kept = 0;
    for (size_t i = 0; i < m_Roots.size(); ++i)
    {
        if (!IsCurrentEntry(i))
            continue;
        // Roots are registered objects: the in-memory lookup, which takes no
        // loading lock, also from inside a destroy holding the object lock.
        if (dropDestroyed && FindLiveObject(m_Roots[i]) == nullptr)
        {
            m_RootSet.erase(m_Roots[i]);
            continue;
        }
        m_Roots[kept] = m_Roots[i];
        m_RootStamps[kept++] = m_RootStamps[i];
    }
    m_Roots.resize(kept);
    m_RootStamps.resize(kept);
    m_RemovedRoots = 0;
    m_RootsAtCompaction = kept;
}

bool RuntimeScene::HasRoot(const GameObject& gameObject)
{
    return m_RootSet.find(gameObject.GetInstanceID()) != m_RootSet.end();
}

void RuntimeScene::AddRootGameObject(GameObject& gameObject)
{
    const int32_t id = gameObject.GetInstanceID();
    const uintptr_t stamp = m_NextStamp;
    if (m_RootSet.insert_unique(id, reinterpret_cast<void*>(stamp)).second)
    {
        ++m_NextStamp;
        m_Roots.push_back(id);
        m_RootStamps.push_back(stamp);
        // Destroyed roots tell nobody and leave only on a read: a scene that
        // makes and destroys roots all the time, unread, drops them here once
        // the list has doubled, which keeps adding constant time.
        if (m_Roots.size() > 2 * m_RootsAtCompaction + kRootsAddedBeforeCompaction)
            CompactRoots(true);
    }
    if (Transform* transform = gameObject.GetTransform())
        transform->SetSceneHandle(this);
}

void RuntimeScene::ReserveRoots(size_t count)
{
    m_Roots.reserve(m_Roots.size() + count);
    m_RootStamps.reserve(m_RootStamps.size() + count);
    const size_t wanted = (m_RootSet.size() + count) * 3 / 2 + 1;
    uint32_t buckets = 64;
    while (buckets < wanted)
        buckets *= 2;
    if (buckets > m_RootSet.bucket_count())
        m_RootSet.resize(buckets);
}

void RuntimeScene::RemoveRootGameObject(GameObject& gameObject)
{
    if (m_RootSet.erase(gameObject.GetInstanceID()))
    {
        // Removed entries are dropped in bulk: at once only when they outnumber the rest.
        if (++m_RemovedRoots > m_Roots.size() / 2 + 32)
            CompactRoots(false);
    }
    Transform* transform = gameObject.GetTransform();
    if (transform != nullptr && transform->GetSceneHandle() == this)
        transform->SetSceneHandle(nullptr);
}

void RuntimeScene::ClearRoots()
{
    m_Roots.clear();
    m_RootStamps.clear();
    m_RootSet.clear();
    m_RemovedRoots = 0;
    m_RootsAtCompaction = 0;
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
    // Only '/' separates, as in the build settings: the name must be one they load the scene by.
    for (const char* c = begin; c != end; ++c)
    {
        if (*c == '/')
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
