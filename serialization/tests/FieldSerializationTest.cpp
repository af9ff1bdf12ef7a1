/*
 * Runs managed objects through the write and read transfer passes in memory and captures what gets
 * logged meanwhile. Suite setup starts the runtime and installs the hook that turns instance ids
 * into managed objects; each test then begins with an empty log. Write yields a type tree together
 * with the data, ReadStreamed works from the data alone, and ReadSafe needs both. Engine objects
 * enter a process-wide table through MakeEngineObject and leave it in TearDown.
 */
#include "serialization/tests/FieldSerializationTest.h"

#include <new>

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "objects/types/Object.h"
#include "sdk/runtime/fixture/CoreModule.h"
#include "sdk/runtime/Reflect.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/tests/FieldTestRuntime.h"

std::vector<std::string> FieldSerializationTest::s_Logs;

struct FieldSerializationTest::NativeObjects
{
    std::vector<std::unique_ptr<Object>> objects;
};

namespace
{
void CaptureLog(const LogEntry& entry, int32_t, bool)
{
    FieldSerializationTest::s_Logs.push_back(entry.message);
}

// Gives null for an id that is not in the table, and uses find so that a lookup never adds an
// entry as operator[] would.
ScriptingObjectPtr FindTestEngineObject(int32_t instanceID, uint32_t)
{
    auto found = EngineObjectsByInstanceID().find(instanceID);
    return found != EngineObjectsByInstanceID().end() ? found->second : nullptr;
}
}

std::map<int32_t, ScriptingObjectPtr>& EngineObjectsByInstanceID()
{
    static std::map<int32_t, ScriptingObjectPtr> objects;
    return objects;
}

void FieldSerializationTest::SetUpTestSuite()
{
    StartFieldTestRuntime();
    SetInstanceIDToScriptingObjectHook(FindTestEngineObject);
}

void FieldSerializationTest::SetUp()
{
    s_Logs.clear();
    GetGlobalCallbacks().log.Register(CaptureLog);
}

void FieldSerializationTest::TearDown()
{
    GetGlobalCallbacks().log.Unregister(CaptureLog);
    // The pointer stays null in a test that made no engine object. Only table entries go here; the
    // natives live until m_NativeObjects is released, so GetInstanceID is still valid in the loop.
    if (m_NativeObjects != nullptr)
    {
        for (const std::unique_ptr<Object>& native : m_NativeObjects->objects)
            EngineObjectsByInstanceID().erase(native->GetInstanceID());
    }
}

StoredObject FieldSerializationTest::Write(ScriptingObjectPtr object, ScriptingClassPtr klass, uint32_t flags, PPtrFileResolver* resolver)
{
    StoredObject stored;
    // The object is transferred twice with the same flags, first into the tree and then into the
    // data, so that the tree describes the bytes.
    TypeTreeBuilder builder(stored.tree, flags);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    TransferManagedObject(object, klass, builder);
    builder.EndTransfer();

    MemoryCacheWriter sink(stored.data);
    StreamedBinaryWrite writer(flags);
    writer.SetPPtrFileResolver(resolver);
    writer.BeginWriting(sink);
    TransferManagedObject(object, klass, writer);
    EXPECT_TRUE(writer.EndWriting());
    return stored;
}

bool FieldSerializationTest::ReadStreamed(ScriptingObjectPtr object, ScriptingClassPtr klass, const dynamic_array<uint8_t>& data,
                                          uint32_t flags, PPtrFileResolver* resolver)
{
    MemoryCacheReader source(data.data(), data.size());
    StreamedBinaryRead reader(flags);
    reader.SetPPtrFileResolver(resolver);
    reader.BeginReading(source, 0, data.size());
    TransferManagedObject(object, klass, reader);
    const bool ok = !reader.HasError();
    reader.EndReading();
    return ok;
}

bool FieldSerializationTest::ReadSafe(ScriptingObjectPtr object, ScriptingClassPtr klass, const TypeTree& tree,
                                      const dynamic_array<uint8_t>& data, uint32_t flags, PPtrFileResolver* resolver)
{
    MemoryCacheReader source(data.data(), data.size());
    SafeBinaryRead reader(flags);
    reader.SetPPtrFileResolver(resolver);
    // The tree has to be the one written with this data, not one built from klass, whose fields
    // may differ.
    reader.BeginReading(source, 0, data.size(), tree);
    TransferManagedObject(object, klass, reader);
    const bool ok = !reader.HasError();
    reader.EndReading();
    return ok;
}

ScriptingObjectPtr FieldSerializationTest::MakeEngineObject(int32_t instanceID)
{
    auto native = std::make_unique<Object>(MemLabelId::Default);
    native->SetInstanceID(instanceID);
    auto* managed = rt::New<ZerozaEngine::Object>();
    managed->m_CachedPtr = native.get();
    // A repeated id points the table at the newer object while both natives stay owned; erasing
    // that id twice in TearDown does no harm.
    EngineObjectsByInstanceID()[instanceID] = managed;
    if (m_NativeObjects == nullptr)
        m_NativeObjects = std::make_shared<NativeObjects>();
    // Moving the unique_ptr keeps the heap address, so m_CachedPtr stays valid.
    m_NativeObjects->objects.push_back(std::move(native));
    return managed;
}

int32_t FieldSerializationTest::CountLogsContaining(const std::string& text) const
{
    int32_t count = 0;
    // Counts entries, not occurrences: an entry holding the text twice adds 1.
    for (const std::string& log : s_Logs)
        count += log.find(text) != std::string::npos ? 1 : 0;
    return count;
}

std::string FieldSerializationTest::AllLogs() const
{
    std::string all;
    for (const std::string& log : s_Logs)
        all += log + "\n";
    return all;
}
