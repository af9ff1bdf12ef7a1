#include <gtest/gtest.h>

#include "core/threads/Thread.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/Object.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    // The engine's start-up order for the object model: object system, classes,
    // type indices, message ids, class callbacks (which register handlers), matrix.
    class ObjectModelEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            SetCurrentThreadAsMainThread();
            ExecuteInitializeCallbacks();
            RegisterAllNativeClasses();
            GetTypeRegistry()->AssignRuntimeTypeIndices();
            GetMessageHandlerRegistry().SetRoot(&Object::GetTypeInfo());
            GetTypeRegistry()->CallInitializeCallbacks();
            GetTypeRegistry()->CallPostInitializeCallbacks();
            GetMessageHandlerRegistry().ResolveMessageCallbacks();
        }

        void TearDown() override
        {
            GetMessageHandlerRegistry().Clear();
            GetTypeRegistry()->CallCleanupCallbacks();
            ExecuteCleanupCallbacks();
        }
    };

    [[maybe_unused]] ::testing::Environment* const g_Environment =
        ::testing::AddGlobalTestEnvironment(new ObjectModelEnvironment);
}
