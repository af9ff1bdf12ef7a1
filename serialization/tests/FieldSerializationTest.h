#pragma once
// Starts the managed runtime once per test program with the core module and the
// test assembly open and the transfer kinds registered; captures log entries;
// writes and reads managed objects through the transfer passes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "files/serialization/TypeTree.h"

class Object;
class PPtrFileResolver;

// An object's stored form: its type tree and its streamed data.
struct StoredObject
{
    TypeTree tree;
    dynamic_array<uint8_t> data;
};

class FieldSerializationTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The type tree (root "Base" typed `rootType`) and streamed data of the object's fields.
    static StoredObject Write(ScriptingObjectPtr object, ScriptingClassPtr klass, uint32_t flags = 0,
                              PPtrFileResolver* resolver = nullptr);
    // False when the reader ended in error.
    static bool ReadStreamed(ScriptingObjectPtr object, ScriptingClassPtr klass, const dynamic_array<uint8_t>& data,
                             uint32_t flags = 0, PPtrFileResolver* resolver = nullptr);
    static bool ReadSafe(ScriptingObjectPtr object, ScriptingClassPtr klass, const TypeTree& tree,
                         const dynamic_array<uint8_t>& data, uint32_t flags = 0, PPtrFileResolver* resolver = nullptr);

    // A managed engine object whose native object has `instanceID`, found by the reference hook.
    ScriptingObjectPtr MakeEngineObject(int32_t instanceID);

    int32_t CountLogsContaining(const std::string& text) const;
    std::string AllLogs() const;

public:
    static std::vector<std::string> s_Logs;

private:
    // Native engine objects behind MakeEngineObject's managed objects (freed by the owner below).
    struct NativeObjects;
    std::shared_ptr<NativeObjects> m_NativeObjects;
};

// The test hook's objects by instance id.
std::map<int32_t, ScriptingObjectPtr>& EngineObjectsByInstanceID();
