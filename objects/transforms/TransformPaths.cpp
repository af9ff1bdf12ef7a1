#include "objects/transforms/TransformPaths.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"

namespace
{
    constexpr int kMaxPathDepth = 2000;

    core::string_ref NameOf(const Transform& transform)
    {
        const GameObject* gameObject = transform.GetGameObjectPtr();
        return core::string_ref(gameObject != nullptr ? gameObject->GetName() : "");
    }

    bool IsActive(const Transform& transform)
    {
        GameObject* gameObject = transform.GetGameObjectPtr();
        return gameObject != nullptr && gameObject->IsActiveInHierarchy();
    }

    bool StartsWithParent(std::string_view path)
    {
        return path == ".." || path.starts_with("../");
    }

    // Every root transform of the scenes, oldest first. Persistent ones are
    // assets (a prefab's root), which no scene holds.
    std::vector<Transform*> RootTransforms()
    {
        dynamic_array<Object*> transforms(MemLabelIdentifier::TempAlloc);
        Object::FindObjectsOfType(Transform::GetTypeInfo(), transforms, true);
        std::vector<Transform*> roots;
        for (Object* object : transforms)
        {
            Transform* transform = static_cast<Transform*>(object);
            if (transform->GetParent() == nullptr && !transform->IsPersistent())
                roots.push_back(transform);
        }
        return roots;
    }

    // Many candidates can lead to the same place with the same rest of the path
    // ("x/../" over same-named siblings, "x//" back to the roots): each failed
    // (place, rest) is remembered, or the search grows exponentially. The place
    // is where the search goes on from, after any ".." and none for the roots,
    // so such candidates share one entry. The rest's offset also fixes the depth
    // and whether only active children count.
    struct PathSearch
    {
        const char* start;
        std::set<std::pair<const Transform*, size_t>> failed;
        // Fetched once: a path can start over at the roots many times.
        std::optional<std::vector<Transform*>> roots;

        const std::vector<Transform*>& Roots()
        {
            if (!roots)
                roots = RootTransforms();
            return *roots;
        }

        Transform* Find(Transform* transform, std::string_view path, bool activeOnly, int depth);
        Transform* FindAmong(const std::vector<Transform*>& candidates, std::string_view path, bool activeOnly, int depth);
    };

    Transform* PathSearch::Find(Transform* transform, std::string_view path, bool activeOnly, int depth)
    {
        for (; transform != nullptr && depth <= kMaxPathDepth && StartsWithParent(path); ++depth)
        {
            transform = transform->GetParent();
            path.remove_prefix(std::min<size_t>(3, path.size()));
        }
        if (transform == nullptr || depth > kMaxPathDepth)
            return nullptr;
        if (path.empty())
            return transform;
        const bool fromRoots = path.front() == '/';
        const std::pair<const Transform*, size_t> key(fromRoots ? nullptr : transform, static_cast<size_t>(path.data() - start));
        if (failed.count(key) != 0)
            return nullptr;
        Transform* found = fromRoots ? FindAmong(Roots(), path.substr(1), activeOnly, depth + 1)
                                     : FindAmong(transform->GetChildren(), path, activeOnly, depth + 1);
        if (found == nullptr)
            failed.insert(key);
        return found;
    }

    Transform* PathSearch::FindAmong(const std::vector<Transform*>& candidates, std::string_view path, bool activeOnly, int depth)
    {
        if (depth > kMaxPathDepth)
            return nullptr;
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // The candidates share a parent: from each, a rest that climbs or starts
        // over at the roots goes on from the same place, so the first one decides.
        const bool sameForAll = !rest.empty() && (rest.front() == '/' || StartsWithParent(rest));
        for (Transform* candidate : candidates)
        {
            if (!(NameOf(*candidate) == core::string_ref(segment)) || (activeOnly && !IsActive(*candidate)))
                continue;
            if (Transform* found = Find(candidate, rest, false, depth + 1))
                return found;
            if (sameForAll)
                break;
        }
        return nullptr;
    }
}

Transform* FindRelativeTransformWithPath(Transform& transform, core::string_ref path, bool activeOnly)
{
    PathSearch search{ path.data(), {}, {} };
    return search.Find(&transform, std::string_view(path.data(), path.size()), activeOnly, 0);
}

core::string CalculateTransformPath(const Transform& from, const Transform* to)
{
    std::vector<const Transform*> chain;
    for (const Transform* transform = &from; transform != nullptr && transform != to; transform = transform->GetParent())
        chain.push_back(transform);
    core::string path(MemLabelIdentifier::String);
    for (auto transform = chain.rbegin(); transform != chain.rend(); ++transform)
        AppendTransformPathName(path, NameOf(**transform));
    return path;
}

void AppendTransformPathName(core::string& path, core::string_ref name)
{
    if (!path.empty())
        path.Append("/", 1);
    path.Append(name.data(), name.size());
}

// Loaded hierarchies can be deeper than the call stack allows: an own stack.
Transform* FindTransformByNameDepthFirst(Transform& transform, core::string_ref name)
{
    std::vector<Transform*> pending{ &transform };
    while (!pending.empty())
    {
        Transform* current = pending.back();
        pending.pop_back();
        if (NameOf(*current) == name)
            return current;
        const std::vector<Transform*>& children = current->GetChildren();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}
