// A camera frame in which a rendering callback destroys a visible renderer
// outright: the frame renders to the end, the destroyed renderer gets no
// render node and every other visible one still does.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/types/ModuleMessages.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraPerformRender.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/CullThroughContext.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    constexpr int32_t kRendererCount = 3;
    // Stands in a case's `destroyer` for the camera's own destroyer, which is not at a renderer's
    // index.
    constexpr int32_t kTheCamera = -1;

    // Which of the two ways to a node queue a case takes: the camera's cull and render, or the
    // cull through a render context.
    enum Frame
    {
        kCameraFrame,
        kPipelineCull,
    };

    // Records the renderer of every render node the camera's cull prepares.
    class NodeRecordingPerform : public Camera::PerformRenderFunction
    {
    public:
        void operator()(Camera*, int32_t, CullResults* results) override
        {
            const RenderNodeQueue& queue = GetOrCreateRenderSnapshot(*results)->mainQueue;
            // Just the renderers' addresses are kept, for comparison after the frame; the nodes
            // themselves belong to the results' snapshot.
            for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
                drawn.push_back(queue.GetNodesData()[i].renderer);
        }
        std::vector<const BaseRenderer*> drawn;
    };

    class RenderCallbackDestructionTest : public testing::Test
    {
    protected:
        // The members are initialized before this body runs, so the recording device is already
        // current when the mesh is made. One mesh serves the renderers of every case.
        RenderCallbackDestructionTest()
        {
            CreateCameraManager();
            m_Mesh = NewObject<Mesh>();
            FillTriangleMesh(*m_Mesh);
        }
        // Each case has torn its scene down by now, so no mesh filter of the tests still uses the
        // mesh. The members go after this body, which keeps the device current while the mesh is
        // destroyed.
        ~RenderCallbackDestructionTest() override
        {
            DestroyObjectWithChecks(m_Mesh, 0);
            DestroyCameraManager();
            DestroySceneRendererRegistry();
        }

        // Visible mesh renderers in scene order, each with a destroyer that
        // wants "OnWillRenderObject", so that every one is sent it.
        void BuildScene()
        {
            for (int32_t i = 0; i < kRendererCount; ++i)
            {
                GameObject& gameObject = MakeGameObject("Mesh");
                gameObject.AppendComponent(*NewObject<MeshFilter>());
                gameObject.AppendComponent(*NewObject<MeshRenderer>());
                destroyers.push_back(NewObject<RenderCallbackDestroyer>());
                gameObject.AppendComponent(*destroyers.back());
                // The renderers stand at z 10, 15 and 20, one behind another.
                gameObject.GetTransform()->SetPosition(Vector3f(0, 0, 10.0f + 5.0f * i));
                gameObject.QueryComponent<MeshFilter>()->SetMesh(m_Mesh);
                gameObject.Activate();
                gameObjects.push_back(&gameObject);
                renderers.push_back(gameObject.QueryComponent<MeshRenderer>());
            }
            camera = &MakeSceneCamera();
            // Appended after the renderers' destroyers, so it sits at index kRendererCount, where
            // ExpectOnlyTheSurvivorsDrawn looks for it.
            destroyers.push_back(NewObject<RenderCallbackDestroyer>());
            camera->GetGameObjectPtr()->AppendComponent(*destroyers.back());
        }

        // A camera's frame as the camera manager runs it: cull, render, then the registry's pending changes.
        std::vector<const BaseRenderer*> RenderCameraFrame()
        {
            // Declared before the results and filled during Render; its list is copied out as the
            // return value once the registry has caught up.
            NodeRecordingPerform perform;
            CullResults results;
            camera->Cull(CullRequest{ 12 }, results, true);
            EXPECT_TRUE(results.valid);
            camera->Render(results, m_Sheet, nullptr, Camera::kSetupViewport, perform, nullptr, nullptr);
            GetSceneRendererRegistry().ApplyPendingChanges();
            return perform.drawn;
        }

        // The render pipeline's cull of the camera, which prepares the nodes at once.
        std::vector<const BaseRenderer*> CullThroughPipeline()
        {
            std::vector<const BaseRenderer*> drawn;
            {
                // The inner scope ends the context before the registry's pending changes are
                // applied, so the renderers are copied out of the snapshot inside it.
                ScriptableRenderContext context;
                CullResults* results = CullThroughContext(context, *camera);
                EXPECT_NE(results, nullptr);
                // Without results or a snapshot the list stays empty, and the caller's comparison
                // with the survivors fails instead of the test crashing here.
                if (results != nullptr && results->snapshot != nullptr)
                {
                    const RenderNodeQueue& queue = results->snapshot->mainQueue;
                    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
                        drawn.push_back(queue.GetNodesData()[i].renderer);
                }
            }
            GetSceneRendererRegistry().ApplyPendingChanges();
            return drawn;
        }

        // One callback and the renderer it destroys; `destroyer` and `destroyed` may be the same
        // index, for a renderer that destroys itself.
        struct Case
        {
            const char* name;
            const MessageIdentifier* message;
            int32_t destroyer; // a renderer's index, or kTheCamera
            int32_t destroyed;
        };

        void ExpectOnlyTheSurvivorsDrawn(const Case& test, Frame frame)
        {
            // Built afresh for each case, because the case before lost a renderer for good.
            BuildScene();
            RenderCallbackDestroyer& destroyer = *destroyers[test.destroyer == kTheCamera ? kRendererCount : test.destroyer];
            // Arms one of the four destroyers: on the chosen message it destroys the object with
            // this id. The target is the renderer component, so its game object stays for
            // TearDownScene to destroy.
            destroyer.trigger = test.message;
            destroyer.targetID = renderers[test.destroyed]->GetInstanceID();
            const int32_t destroyedID = destroyer.targetID;
            // The expected list is made before the frame, while every renderer exists. It keeps
            // scene order: with renderer 2 destroyed it holds renderers 0 and 1, and the
            // comparison checks their order as well as their presence.
            std::vector<const BaseRenderer*> survivors(renderers.begin(), renderers.end());
            survivors.erase(survivors.begin() + test.destroyed);

            EXPECT_EQ(frame == kCameraFrame ? RenderCameraFrame() : CullThroughPipeline(), survivors) << test.name;
            // Looked up by id, because the pointer left in `renderers` dangles once the callback
            // has run.
            EXPECT_EQ(Object::IDToPointer(destroyedID), nullptr) << test.name << ": the callback ran";
            TearDownScene();
        }

        void TearDownScene()
        {
            // The camera is destroyed by itself, as its game object is not in `gameObjects`.
            DestroyCamera(*camera);
            for (GameObject* gameObject : gameObjects)
                DestroyGameObjectTree(*gameObject);
            // The pointers now dangle, and the next BuildScene appends to these lists: leftovers
            // would shift the indices that the cases use.
            gameObjects.clear();
            renderers.clear();
            destroyers.clear();
        }

        // The device is declared before the scope that refers to it, so it is destroyed after that
        // scope has ended.
        ClearRecordingDevice m_Device;
        CurrentGfxDeviceScope m_Scope{ m_Device };
        ScreenSizeScope m_Screen{ 64, 32 };
        GlobalShaderState m_Sheet{ MemLabelId::Shader };
        Mesh* m_Mesh = nullptr;
        std::vector<GameObject*> gameObjects;
        std::vector<MeshRenderer*> renderers;
        std::vector<RenderCallbackDestroyer*> destroyers; // the camera's last
        Camera* camera = nullptr;
    };
}

TEST_F(RenderCallbackDestructionTest, ARendererDestroyedFromACameraFramesCallbackIsNotDrawnAndTheOthersAre)
{
    // Renderers are sent will-render in order, so the two directions differ: a later target has
    // yet to get its own message when it goes, an earlier one has already had it. The pre-render
    // case destroys from the camera's object instead of a renderer's.
    const Case cases[] = {
        { "will-render: an earlier renderer destroys a later one", &kOnWillRenderObject, 0, 2 },
        { "will-render: a later renderer destroys an earlier one", &kOnWillRenderObject, 2, 0 },
        { "will-render: a renderer destroys itself", &kOnWillRenderObject, 1, 1 },
        { "became-visible: an earlier renderer destroys a later one", &kOnBecameVisible, 0, 2 },
        { "became-visible: a later renderer destroys an earlier one", &kOnBecameVisible, 2, 0 },
        { "pre-render: the camera destroys a renderer", &kOnPreRender, kTheCamera, 1 },
    };
    for (const Case& test : cases)
        ExpectOnlyTheSurvivorsDrawn(test, kCameraFrame);
}

TEST_F(RenderCallbackDestructionTest, ARendererDestroyedFromThePipelinesCullIsNotDrawnAndTheOthersAre)
{
    // Nothing is rendered on this path: the nodes are read straight from the snapshot that the
    // cull left. One case destroys forwards and one backwards, with a different message each.
    const Case cases[] = {
        { "will-render: an earlier renderer destroys a later one", &kOnWillRenderObject, 0, 2 },
        { "became-visible: a later renderer destroys an earlier one", &kOnBecameVisible, 2, 0 },
    };
    for (const Case& test : cases)
        ExpectOnlyTheSurvivorsDrawn(test, kPipelineCull);
}
