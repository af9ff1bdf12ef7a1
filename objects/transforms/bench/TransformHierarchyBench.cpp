#include <benchmark/benchmark.h>

#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/threads/Thread.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/Scene.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformAccessArray.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/TypeRegistry.h"

// 10,000 transforms in 100 hierarchies. Every iteration sets each transform's
// world position and reads it back: on the hierarchies directly, through the
// Transform components, and as the same math on a plain array of matrices.
// Apart from those, the destruction of a 100,000-entry access array, of a
// long chain from its leaf up and of a root's many children one by one, and
// the scene culling mask of every object of a deep chain, as the light
// culling asks it of each light every frame, against reading the mask of
// each object's scene from a plain array.

namespace
{
    constexpr int kHierarchies = 100;
    constexpr int kPerHierarchy = 100;

    std::vector<TransformHierarchy*> BuildHierarchies()
    {
        std::vector<TransformHierarchy*> hierarchies;
        for (int h = 0; h < kHierarchies; ++h)
        {
            TransformHierarchy* hierarchy = TransformHierarchy::Create(kPerHierarchy, MemLabelIdentifier::Transform);
            const int32_t root = hierarchy->AddNode(-1);
            hierarchy->SetLocalPosition(root, Vector3f(float(h), 0, 0));
            for (int c = 0; c < 11 && hierarchy->GetCount() < kPerHierarchy; ++c)
            {
                const int32_t child = hierarchy->AddNode(root);
                hierarchy->SetLocalPosition(child, Vector3f(0, 1, 0));
                for (int g = 0; g < 8 && hierarchy->GetCount() < kPerHierarchy; ++g)
                    hierarchy->SetLocalScale(hierarchy->AddNode(child), Vector3f(1, 2, 1));
            }
            hierarchies.push_back(hierarchy);
        }
        return hierarchies;
    }

    void BM_TransformHierarchyWorldPositions(benchmark::State& state)
    {
        std::vector<TransformHierarchy*> hierarchies = BuildHierarchies();
        float sum = 0;
        for (auto _ : state)
        {
            for (TransformHierarchy* hierarchy : hierarchies)
            {
                for (uint32_t i = 0; i < hierarchy->GetCount(); ++i)
                {
                    hierarchy->SetWorldPosition(i, Vector3f(float(i), 1, 2));
                    sum += hierarchy->GetWorldPosition(i).x;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
        state.SetItemsProcessed(state.iterations() * kHierarchies * kPerHierarchy);
        for (TransformHierarchy* hierarchy : hierarchies)
            TransformHierarchy::Destroy(hierarchy);
    }
    BENCHMARK(BM_TransformHierarchyWorldPositions);

    // The object model's start-up, as far as creating Transforms needs it.
    void StartObjectModel()
    {
        static const bool started = [] {
            SetCurrentThreadAsMainThread();
            ExecuteInitializeCallbacks();
            RegisterAllNativeClasses();
            GetTypeRegistry()->AssignRuntimeTypeIndices();
            return true;
        }();
        (void)started;
    }

    // The same through the Transform components: each call finds its
    // hierarchy node, checks for writing jobs and compares before it stores.
    // Trees of kPerHierarchy Transforms, each a root with its children.
    std::vector<Transform*> MakeTransformTrees(int trees)
    {
        StartObjectModel();
        std::vector<Transform*> transforms;
        for (int h = 0; h < trees; ++h)
        {
            Transform* root = nullptr;
            for (int i = 0; i < kPerHierarchy; ++i)
            {
                Transform* transform = static_cast<Transform*>(
                    Object::CreateOfType(Transform::GetTypeInfo(), &Transform::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
                if (root == nullptr)
                    root = transform;
                else
                    transform->SetParent(root);
                transforms.push_back(transform);
            }
        }
        return transforms;
    }

    void DestroyTransformTrees(const std::vector<Transform*>& transforms)
    {
        for (auto transform = transforms.rbegin(); transform != transforms.rend(); ++transform)
            Object::DestroyAndUnregister(*transform);
    }

    void BM_TransformWorldPositions(benchmark::State& state)
    {
        std::vector<Transform*> transforms = MakeTransformTrees(kHierarchies);
        for (size_t root = 0; root < transforms.size(); root += kPerHierarchy)
            transforms[root]->SetLocalScale(Vector3f(1, 2, 1));
        float sum = 0;
        float x = 0;
        for (auto _ : state)
        {
            x += 1; // a new value each round, so that every set stores and marks
            for (Transform* transform : transforms)
            {
                transform->SetPosition(Vector3f(x, 1, 2));
                sum += transform->GetPosition().x;
            }
        }
        benchmark::DoNotOptimize(sum);
        state.SetItemsProcessed(state.iterations() * int64_t(transforms.size()));
        DestroyTransformTrees(transforms);
    }
    BENCHMARK(BM_TransformWorldPositions);

    // Destroying a 100,000-entry array while a second one, of state.range(0)
    // other transforms, stays live: each entry stops being listened for.
    void BM_TransformAccessArrayDestroy(benchmark::State& state)
    {
        constexpr int kEntries = 100000;
        const int kept = static_cast<int>(state.range(0));
        std::vector<Transform*> transforms = MakeTransformTrees((kEntries + kept) / kPerHierarchy);
        TransformAccessArray* second = TransformAccessArray::Create(kept, 0);
        for (int i = kEntries; i < kEntries + kept; ++i)
            second->Add(transforms[i]);
        for (auto _ : state)
        {
            state.PauseTiming();
            TransformAccessArray* destroyed = TransformAccessArray::Create(kEntries, 0);
            for (int i = 0; i < kEntries; ++i)
                destroyed->Add(transforms[i]);
            state.ResumeTiming();
            TransformAccessArray::Destroy(destroyed);
        }
        state.SetItemsProcessed(state.iterations() * kEntries);
        TransformAccessArray::Destroy(second);
        DestroyTransformTrees(transforms);
    }
    BENCHMARK(BM_TransformAccessArrayDestroy)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

    // A chain of state.range(0) transforms with its hierarchy built, each the
    // child of the one before, destroyed from the leaf up: each step takes one
    // node off the end of the hierarchy.
    void BM_TransformChainDestroyLeafUp(benchmark::State& state)
    {
        StartObjectModel();
        const int length = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            std::vector<Transform*> chain;
            for (int i = 0; i < length; ++i)
            {
                Transform* transform = static_cast<Transform*>(
                    Object::CreateOfType(Transform::GetTypeInfo(), &Transform::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
                if (!chain.empty())
                    transform->SetParent(chain.back());
                chain.push_back(transform);
            }
            benchmark::DoNotOptimize(chain.back()->GetPosition()); // builds the hierarchy
            state.ResumeTiming();
            DestroyTransformTrees(chain);
        }
        state.SetItemsProcessed(state.iterations() * length);
    }
    BENCHMARK(BM_TransformChainDestroyLeafUp)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

    // A root with state.range(0) leaf children, its hierarchy built, whose
    // children are destroyed one by one, first to last (range(1) 1) or last
    // to first (0): each removal from the front moves every later node.
    void BM_TransformSiblingsDestroyOneByOne(benchmark::State& state)
    {
        StartObjectModel();
        const int count = static_cast<int>(state.range(0));
        const bool firstToLast = state.range(1) != 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            const auto make = [] {
                return static_cast<Transform*>(
                    Object::CreateOfType(Transform::GetTypeInfo(), &Transform::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
            };
            Transform* root = make();
            std::vector<Transform*> children;
            for (int i = 0; i < count; ++i)
            {
                children.push_back(make());
                children.back()->SetParent(root);
            }
            benchmark::DoNotOptimize(children.back()->GetPosition()); // builds the hierarchy
            state.ResumeTiming();
            if (firstToLast)
            {
                for (Transform* child : children)
                    Object::DestroyAndUnregister(child);
            }
            else
            {
                DestroyTransformTrees(children);
            }
            state.PauseTiming();
            Object::DestroyAndUnregister(root);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * count);
    }
    BENCHMARK(BM_TransformSiblingsDestroyOneByOne)
        ->ArgsProduct({ { 2000, 8000 }, { 1, 0 } })
        ->Unit(benchmark::kMillisecond);

    // A chain of state.range(0) game objects, each the child of the one
    // before, with its hierarchy built and its root in a scene.
    std::vector<GameObject*> MakeGameObjectChain(int depth, Scene& scene)
    {
        StartObjectModel();
        std::vector<GameObject*> chain;
        for (int i = 0; i < depth; ++i)
        {
            GameObject* gameObject = static_cast<GameObject*>(
                Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
            gameObject->Reset();
            Transform* transform = static_cast<Transform*>(
                Object::CreateOfType(Transform::GetTypeInfo(), &Transform::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
            gameObject->InsertTransformFirst(*transform);
            if (!chain.empty())
                transform->AttachClonedSubtree(chain.back()->GetTransform());
            chain.push_back(gameObject);
        }
        chain.front()->GetTransform()->SetSceneHandle(&scene);
        benchmark::DoNotOptimize(chain.back()->GetTransform()->GetTransformAccess());
        return chain;
    }

    void DestroyGameObjectChain(const std::vector<GameObject*>& chain)
    {
        for (auto gameObject = chain.rbegin(); gameObject != chain.rend(); ++gameObject)
        {
            (*gameObject)->MarkBeingDestroyed();
            while ((*gameObject)->GetComponentCount() > 0)
            {
                Zeroza::Component* component = (*gameObject)->ComponentAt((*gameObject)->GetComponentCount() - 1);
                (*gameObject)->EraseComponentAt((*gameObject)->GetComponentCount() - 1);
                Object::DestroyAndUnregister(component);
            }
            Object::DestroyAndUnregister(*gameObject);
        }
    }

    void BM_SceneCullingMaskOfChain(benchmark::State& state)
    {
        Scene scene{ 1, 0x5 };
        const std::vector<GameObject*> chain = MakeGameObjectChain(static_cast<int>(state.range(0)), scene);
        uint64_t sum = 0;
        for (auto _ : state)
        {
            for (const GameObject* gameObject : chain)
                sum += gameObject->GetSceneCullingMask();
        }
        benchmark::DoNotOptimize(sum);
        state.SetItemsProcessed(state.iterations() * int64_t(chain.size()));
        DestroyGameObjectChain(chain);
    }
    BENCHMARK(BM_SceneCullingMaskOfChain)->Arg(100)->Arg(1000)->Arg(10000);

    void BM_PlainSceneMaskReads(benchmark::State& state)
    {
        Scene scene{ 1, 0x5 };
        const std::vector<const Scene*> scenes(static_cast<size_t>(state.range(0)), &scene);
        uint64_t sum = 0;
        for (auto _ : state)
        {
            for (const Scene* each : scenes)
            {
                benchmark::DoNotOptimize(each);
                sum += each->cullingMask;
            }
        }
        benchmark::DoNotOptimize(sum);
        state.SetItemsProcessed(state.iterations() * int64_t(scenes.size()));
    }
    BENCHMARK(BM_PlainSceneMaskReads)->Arg(100)->Arg(1000)->Arg(10000);

    // The same math on a plain array of world matrices with parent indices.
    void BM_PlainMatrixArrayWorldPositions(benchmark::State& state)
    {
        std::vector<Matrix4x4f> world(kHierarchies * kPerHierarchy);
        std::vector<int32_t> parents(world.size());
        for (size_t i = 0; i < world.size(); ++i)
        {
            world[i].SetTranslate(Vector3f(float(i % kPerHierarchy), 1, 0));
            parents[i] = i % kPerHierarchy == 0 ? -1 : int32_t(i - i % kPerHierarchy);
        }
        float sum = 0;
        for (auto _ : state)
        {
            for (size_t i = 0; i < world.size(); ++i)
            {
                Vector3f local(float(i), 1, 2);
                if (parents[i] >= 0)
                {
                    Matrix4x4f inverse;
                    InvertMatrixAffine(world[parents[i]], inverse);
                    local = inverse.MultiplyPoint3(local);
                    world[i].Get(0, 3) = local.x;
                    world[i].Get(1, 3) = local.y;
                    world[i].Get(2, 3) = local.z;
                    sum += world[parents[i]].MultiplyPoint3(local).x;
                }
                else
                {
                    world[i].SetTranslate(local);
                    sum += world[i].GetPosition().x;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
        state.SetItemsProcessed(state.iterations() * int64_t(world.size()));
    }
    BENCHMARK(BM_PlainMatrixArrayWorldPositions);
}
BENCHMARK_MAIN();
