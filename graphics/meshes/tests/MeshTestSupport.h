#pragma once
// Meshes made for tests, a stand-in device that records buffers, and counts of
// the messages a mesh sends to its users.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/Mesh.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "scripting/runtime/tests/RegisterInternalCallsOnce.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"

class MeshTest : public testing::Test
{
protected:
    // Scripts reach the mesh through internal calls the runtime's start-up hands over.
    static void SetUpTestSuite() { RegisterInternalCallsOnce(); }
    void SetUp() override
    {
        // Meshes count the mesh messages they receive when they are users of another mesh.
        MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
        for (const MessageIdentifier* message : {&kOnDidModifyMesh, &kOnDidModifyMeshBounds, &kOnDidModifyMeshDelete})
            registry.RegisterMessageCallback(Mesh::GetTypeInfo(), *message, &CountMessage, message->parameterType);
        registry.ResolveMessageCallbacks();
        Counts().clear();
    }
    void TearDown() override
    {
        for (Mesh* mesh : m_Meshes)
            Object::DestroyAndUnregister(mesh);
    }

    Mesh& NewMesh()
    {
        auto* mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        mesh->AwakeFromLoad(0);
        m_Meshes.push_back(mesh);
        return *mesh;
    }
    void Forget(Mesh& mesh) { std::erase(m_Meshes, &mesh); }
    // Destroys a mesh made elsewhere with the others.
    Mesh& Adopt(Mesh* mesh)
    {
        m_Meshes.push_back(mesh);
        return *mesh;
    }

    // `user` receives `mesh`'s messages through `node`.
    static void Watch(Mesh& mesh, Mesh& user, ListNode& node)
    {
        node.owner = static_cast<Object*>(&user);
        mesh.AddObjectUser(node);
    }
    static int Received(const Mesh& user, const MessageIdentifier& message) { return Counts()[{&user, message.messageID}]; }

    // A quad of two triangles: 4 positions in the XY plane, 6 indices.
    static void MakeQuad(Mesh& mesh)
    {
        const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        mesh.SetVertices(positions, 4, 0);
        mesh.SetIndicesUInt32(indices, 6, 0, kPrimitiveTriangles, true, 0);
    }

    // Blocks above 4 MiB refused: a refused vertex block without the memory it names.
    static void ExpectInChildRefusingLargeBlocks(const std::function<bool()>& check)
    {
        ExpectInChildRefusingBlocksAbove(4, check);
    }

    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};

private:
    static std::map<std::pair<const Object*, int32_t>, int>& Counts()
    {
        static std::map<std::pair<const Object*, int32_t>, int> counts;
        return counts;
    }
    static void CountMessage(Object* target, int32_t messageID, const MessageData&) { ++Counts()[{target, messageID}]; }

    std::vector<Mesh*> m_Meshes;
};

// Tests that run their case in a child process.
using MeshDeathTest = MeshTest;
