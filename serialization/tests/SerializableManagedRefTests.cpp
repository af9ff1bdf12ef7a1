// The script holder: binding by script or by class, the instance it rebuilds,
// and its two-step transfer ("m_Script", then the instance's fields).

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "objects/types/Object.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "serialization/ClassSerializationCache.h"
#include "serialization/ScriptMethodByName.h"
#include "scripting/scripts/SerializableManagedRef.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

using namespace FieldTests;

namespace
{
constexpr int32_t kEverythingScript = 77;
constexpr int32_t kEverythingScriptCopy = 78;

// Scripts 77 and 78 are both of class Everything. The lookup lends its cache, as a
// MonoScript does; the fixture holds it.
MonoScriptCache* gEverythingCache = nullptr;

MonoScriptCache* LookUpTestScript(int32_t scriptInstanceID)
{
    if (scriptInstanceID != kEverythingScript && scriptInstanceID != kEverythingScriptCopy)
        return nullptr;
    return gEverythingCache;
}

class TestHolder : public SerializableManagedRef
{
public:
    bool IsInstanceNull(const Object&) const override { return m_Instance == nullptr; }
    ScriptingObjectPtr GetInstance(const Object&) const override { return m_Instance; }
    void SetInstance(Object&, ScriptingObjectPtr instance) override { m_Instance = instance; }
    core::string GetScriptTypeErrorMessage(int32_t) const override { return core::string(); }

    template<class TransferFunction>
    void Transfer(Object& host, TransferFunction& transfer)
    {
        TransferScript(host, transfer);
        TransferInstance(host, transfer);
    }

    // Holders in these tests live on the stack, where the collector sees the instance.
    ScriptingObjectPtr m_Instance = nullptr;
};

class ScriptHolder : public FieldSerializationTest
{
protected:
    void SetUp() override
    {
        FieldSerializationTest::SetUp();
        gEverythingCache = GetOrCreateMonoScriptCache(Everything::StaticClass(), nullptr, 0);
        m_PreviousLookup = SetScriptCacheLookup(&LookUpTestScript);
    }
    void TearDown() override
    {
        SetScriptCacheLookup(m_PreviousLookup);
        gEverythingCache->Release();
        gEverythingCache = nullptr;
        FieldSerializationTest::TearDown();
    }

    Everything* InstanceOf(TestHolder& holder) { return static_cast<Everything*>(holder.m_Instance); }

    Object m_Host{MemLabelId::Default};
    ScriptCacheLookupFunction m_PreviousLookup = nullptr;
};
}

TEST_F(ScriptHolder, BindingByScriptOrClassRebuildsTheInstance)
{
    TestHolder holder;
    ASSERT_TRUE(holder.SetScript(m_Host, kEverythingScript));
    ASSERT_NE(InstanceOf(holder), nullptr);
    EXPECT_EQ(InstanceOf(holder)->GetClass(), Everything::StaticClass());
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(holder.m_Instance), &m_Host);
    EXPECT_EQ(holder.GetScriptInstanceID(), kEverythingScript);
    EXPECT_EQ(holder.GetScriptClassName(), "Everything");
    EXPECT_EQ(holder.GetScriptFullClassName(), "FieldTests.Everything");
    EXPECT_EQ(holder.GetDebugName(m_Host), "FieldTests.Everything");
    ASSERT_NE(holder.GetScriptCache(), nullptr);
    EXPECT_EQ(holder.GetScriptCache()->transferProgram, GetClassSerializationCache(Everything::StaticClass()));

    ASSERT_TRUE(holder.BindToScriptOf(m_Host, ScriptBindingInfo{0, Inner::StaticClass()}));
    ASSERT_NE(holder.m_Instance, nullptr);
    EXPECT_EQ(holder.m_Instance->GetClass(), Inner::StaticClass());
    EXPECT_EQ(static_cast<Inner*>(holder.m_Instance)->value, 5);
    EXPECT_EQ(holder.GetScriptInstanceID(), 0);

    holder.Release(m_Host);
    EXPECT_EQ(holder.m_Instance, nullptr);
    EXPECT_EQ(holder.GetScriptCache(), nullptr);
    EXPECT_EQ(holder.GetScriptClassName(), "");
}

TEST_F(ScriptHolder, ReadingTheScriptReferenceBindsBeforeTheFieldsArrive)
{
    TestHolder written;
    ASSERT_TRUE(written.SetScript(m_Host, kEverythingScript));
    InstanceOf(written)->count = 321;
    InstanceOf(written)->title = System::String::FromUtf8("held");

    StoredObject stored;
    TypeTreeBuilder builder(stored.tree);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    written.Transfer(m_Host, builder);
    builder.EndTransfer();
    MemoryCacheWriter sink(stored.data);
    StreamedBinaryWrite writer;
    writer.BeginWriting(sink);
    written.Transfer(m_Host, writer);
    ASSERT_TRUE(writer.EndWriting());

    TestHolder read;
    MemoryCacheReader source(stored.data.data(), stored.data.size());
    SafeBinaryRead reader;
    reader.BeginReading(source, 0, stored.data.size(), stored.tree);
    read.Transfer(m_Host, reader);
    EXPECT_FALSE(reader.HasError());
    reader.EndReading();

    EXPECT_EQ(read.GetScriptInstanceID(), kEverythingScript);
    ASSERT_NE(InstanceOf(read), nullptr);
    EXPECT_EQ(InstanceOf(read)->count, 321);
    EXPECT_EQ(InstanceOf(read)->title->ToUtf8(), "held");
    EXPECT_EQ(InstanceOf(read)->afterCalls, 1);
    read.Release(m_Host);
    written.Release(m_Host);
}

namespace
{
class ScriptRemap : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override
    {
        return instanceID == kEverythingScript ? kEverythingScriptCopy : instanceID;
    }
};
}

TEST_F(ScriptHolder, RemappingToAScriptOfTheSameClassKeepsTheFields)
{
    TestHolder holder;
    ASSERT_TRUE(holder.SetScript(m_Host, kEverythingScript));
    ScriptingObjectPtr instance = holder.m_Instance;
    InstanceOf(holder)->count = 9;

    ScriptRemap functor;
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    holder.Transfer(m_Host, remap);

    EXPECT_EQ(holder.GetScriptInstanceID(), kEverythingScriptCopy);
    EXPECT_EQ(holder.m_Instance, instance);
    EXPECT_EQ(InstanceOf(holder)->count, 9);

    // A script that cannot be found leaves no instance.
    ASSERT_TRUE(holder.SetScript(m_Host, 5));
    EXPECT_EQ(holder.m_Instance, nullptr);
    holder.Release(m_Host);
}

TEST_F(ScriptHolder, MethodsAreFoundByNameOnTheObjectsClassOrItsBases)
{
    auto* everything = rt::New<Everything>();
    EXPECT_NE(FindScriptMethodByName(everything, "OnAfterDeserialize"), nullptr);
    EXPECT_NE(FindScriptMethodByName(rt::New<Circle>(), "ToString"), nullptr);
    EXPECT_EQ(FindScriptMethodByName(everything, "NoSuchMethod"), nullptr);
    EXPECT_EQ(FindScriptMethodByName(nullptr, "OnAfterDeserialize"), nullptr);
}
