/*
 * Checks how a script class is turned into a MonoScriptCache: its classification, the callbacks
 * and message handlers it keeps, its execution order and its lifetime. Tests of the contents build
 * a cache through BuiltCache, then read its slots by callback constant or message index and
 * compare the captured log with the signatures that were refused. The sharing test instead goes
 * through GetOrCreateMonoScriptCache and follows the reference count until the map lets go. The
 * expected log texts depend on the signatures in the script classes, so the two must change
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "objects/gameobjects/GameObject.h"
#include "objects/types/MessageIdentifier.h"
#include "objects/types/MessageParameterTypes.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "scripting/scripts/ScriptCacheMap.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/runtime/fixture/TestScripts.h"

namespace
{
// The tests find these messages by address, so they need static storage and one identity for the
// whole run. The third argument is the parameter type a handler must be able to take; gPing has
// none and so allows no parameter.
MessageIdentifier gPing("OnPing", MessageIdentifier::kSendToScripts);
MessageIdentifier gHit("OnHit", MessageIdentifier::kSendToScripts, &GameObject::GetTypeInfo());
MessageIdentifier gPair("OnPair", MessageIdentifier::kSendToScripts, &GameObject::GetTypeInfo());
// Lacks kSendToScripts, the flag the other six carry, so no handler may be stored for it.
MessageIdentifier gQuiet("OnQuiet", MessageIdentifier::kNoOptions);
MessageIdentifier gBehave("OnBehave", MessageIdentifier::kSendToScripts, &MonoBehaviour::GetTypeInfo());
MessageIdentifier gNarrow("OnNarrow", MessageIdentifier::kSendToScripts, &Behaviour::GetTypeInfo());
MessageIdentifier gGrab("OnGrab", MessageIdentifier::kSendToScripts, &MessageParameterType::Bool);

int32_t MessageIndex(const MessageIdentifier& message)
{
    const dynamic_array<MessageIdentifier*>& list = GetMessageList();
    // Compares pointers, not names. A message missing from the list would give the list's size,
    // one past the last valid index.
    return static_cast<int32_t>(std::find(list.begin(), list.end(), &message) - list.begin());
}

// Builds a cache and frees it at the end of the test.
struct BuiltCache
{
    explicit BuiltCache(ScriptingClassPtr klass, int32_t executionOrder = 0)
        : cache(BuildMonoScriptCache(klass, nullptr, executionOrder))
    {
    }
    // Gives back the reference that the build returned, so the cache pointer must not be used
    // after this object ends.
    ~BuiltCache() { cache->Release(); }
    MonoScriptCache* operator->() const { return cache; }
    MonoScriptCache* cache;
};

class MonoScriptCacheTest : public ScriptingTest
{
};

TEST_F(MonoScriptCacheTest, ClassifiesTheClassAndLeavesFailuresWithoutMethods)
{
    const struct
    {
        ScriptingClassPtr klass;
        int32_t expected;
    } cases[] = {
        {nullptr, kScriptTypeScriptMissing},
        {ScriptTests::AbstractWalker::StaticClass(), kScriptTypeClassIsAbstract},
        {ScriptTests::GenericWalker::StaticClass(), kScriptTypeClassIsGeneric},
        {ScriptTests::Plain::StaticClass(), kScriptTypeNothingDerived},
        {ScriptTests::Preset::StaticClass(), kScriptTypeScriptableObjectDerived},
        {ScriptTests::Walker::StaticClass(), kScriptTypeMonoBehaviourDerived},
    };
    for (const auto& c : cases)
    {
        BuiltCache cache(c.klass);
        EXPECT_EQ(cache->scriptType, c.expected) << (c.klass ? ScriptingClassGetName(c.klass) : "null");
        // The key is the class pointer with its bits inverted, also for failed builds: a null
        // class gives 0xFFFFFFFFFFFFFFFF.
        EXPECT_EQ(cache->key, ~reinterpret_cast<uint64_t>(c.klass));
        // Failure codes are negative, so the sign alone tells whether the method table is filled.
        EXPECT_EQ(cache->methods.empty(), c.expected < 0);
    }
}

TEST_F(MonoScriptCacheTest, KeepsOnlyCallbacksWithTheRightSignature)
{
    BuiltCache cache(ScriptTests::Walker::StaticClass());
    const ScriptingClassPtr walker = ScriptTests::Walker::StaticClass();

    ASSERT_NE(cache->GetMethod(kScriptMethodUpdate), nullptr);
    // An enumerator Start runs as a coroutine: only the coroutine slot holds it, silently.
    EXPECT_EQ(cache->GetMethod(kScriptMethodStart), nullptr);
    EXPECT_NE(cache->GetMethod(kScriptMethodCoroutineStart), nullptr);
    EXPECT_EQ(cache->GetMethod(kScriptMethodLateUpdate), nullptr);
    EXPECT_EQ(cache->GetMethod(kScriptMethodFixedUpdate), nullptr);
    EXPECT_EQ(cache->GetMethod(kScriptMethodOnEnable), nullptr) << "static methods are never callbacks";
    EXPECT_EQ(ScriptingMethodGetClass(cache->GetMethod(kScriptMethodOnDisable)), walker) << "the override wins";
    // Walker does not override this one, so the slot holds the method inherited from the base
    // class.
    EXPECT_EQ(ScriptingMethodGetClass(cache->GetMethod(kScriptMethodOnDestroy)), ScriptTests::WalkerBase::StaticClass());
    EXPECT_NE(cache->GetMethod(kScriptMethodAudioFilterRead), nullptr);
    EXPECT_EQ(cache->GetMethod(kScriptMethodRenderImage), nullptr);

    EXPECT_EQ(CountLogs("Script error (Walker): LateUpdate() can not take parameters."), 1);
    EXPECT_EQ(CountLogs("Script error (Walker): FixedUpdate() can not be a coroutine."), 1);
    // rfind with start 0 matches only at the beginning of the text. The type names after the colon
    // are left out of the comparison.
    const auto renderImageError = std::find_if(s_Logs.begin(), s_Logs.end(), [](const CapturedLog& log) {
        return log.message.rfind("Script error(Walker): OnRenderImage.\nThe function parameters have to be of type: ", 0) == 0;
    });
    ASSERT_NE(renderImageError, s_Logs.end());
    EXPECT_EQ(renderImageError->mode, kLogError | kLogCompileError);
    // A valid OnAudioFilterRead must be stored without any complaint; the slot check above would
    // not notice a stray message.
    for (const CapturedLog& log : s_Logs)
        EXPECT_EQ(log.message.find("OnAudioFilterRead"), std::string::npos) << log.message;
}

// The camera hands OnRenderImage the two textures themselves: by reference it
// would read each texture's bytes as the address of a slot.
TEST_F(MonoScriptCacheTest, RefusesAnImageEffectTakingItsTexturesByReference)
{
    BuiltCache cache(ScriptTests::ByRefEffects::StaticClass());
    EXPECT_EQ(cache->GetMethod(kScriptMethodRenderImage), nullptr);
    EXPECT_EQ(std::count_if(s_Logs.begin(), s_Logs.end(), [](const CapturedLog& log) {
                  return log.message.rfind("Script error(ByRefEffects): OnRenderImage.\nThe function parameters have to be of type: ", 0) == 0;
              }),
              1);
}

// An open generic method cannot be called without a type argument: it is no
// callback, and it hides neither a plain overload nor the base class's method.
TEST_F(MonoScriptCacheTest, LeavesOutOpenGenericMethods)
{
    BuiltCache cache(ScriptTests::GenericCallbacks::StaticClass());
    // Three situations: Update has only a generic form and stays empty, LateUpdate also has a
    // plain overload in the same class, and OnDisable falls back to the base class.
    const struct
    {
        int32_t slot;
        ScriptingClassPtr declaring;  // null: the slot stays empty
    } cases[] = {
        {kScriptMethodUpdate, nullptr},
        {kScriptMethodLateUpdate, ScriptTests::GenericCallbacks::StaticClass()},
        {kScriptMethodOnDisable, ScriptTests::WalkerBase::StaticClass()},
    };
    for (const auto& c : cases)
    {
        ScriptingMethodPtr method = cache->GetMethod(c.slot);
        EXPECT_EQ(method != nullptr ? ScriptingMethodGetClass(method) : nullptr, c.declaring) << c.slot;
        if (method != nullptr)
        {
            EXPECT_FALSE(ScriptingMethodIsOpenGeneric(method)) << c.slot;
        }
    }
    // front() is evaluated only when the check fails, that is when there is at least one log.
    EXPECT_TRUE(s_Logs.empty()) << s_Logs.front().message;
}

TEST_F(MonoScriptCacheTest, ChecksMessageHandlersAgainstTheirMessage)
{
    BuiltCache cache(ScriptTests::Walker::StaticClass());
    EXPECT_EQ(cache->GetMessageMethod(MessageIndex(gPing)), nullptr);
    EXPECT_NE(cache->GetMessageMethod(MessageIndex(gHit)), nullptr) << "System.Object takes any parameter";
    EXPECT_EQ(cache->GetMessageMethod(MessageIndex(gPair)), nullptr);
    EXPECT_EQ(cache->GetMessageMethod(MessageIndex(gQuiet)), nullptr) << "not a script message";
    // Both refused handlers are reported once, with the rule they broke. For gPing that is no
    // parameters at all; for gPair, which declares a GameObject, it is at most one.
    EXPECT_EQ(CountLogs("Script error: OnPing\nThe message may not have any parameters.\nThe message will be ignored."), 1);
    EXPECT_EQ(CountLogs("Script error: OnPair\nThe message must have 0 or 1 parameters.\nThe message will be ignored."), 1);
    EXPECT_NE(cache->GetMessageMethod(MessageIndex(gBehave)), nullptr) << "a native type's base class takes it";
    EXPECT_EQ(cache->GetMessageMethod(MessageIndex(gNarrow)), nullptr);
    EXPECT_EQ(CountLogs("Script error: OnNarrow\nThis message parameter has to be of type: Behaviour\nThe message will be ignored."), 1);
}

// The engine passes a message's value itself, never the address of a slot
// holding it: a by-reference handler would read the value's bytes as that address.
TEST_F(MonoScriptCacheTest, RefusesAByReferenceHandlerOfTheClassThatTakesAnything)
{
    BuiltCache cache(ScriptTests::Walker::StaticClass());
    // The same parameter class is accepted by value, as OnHit shows, so the reference alone causes
    // the refusal.
    EXPECT_EQ(cache->GetMessageMethod(MessageIndex(gGrab)), nullptr);
    EXPECT_EQ(CountLogs("Script error: OnGrab\nref keyword is not allowed in bool parameter.\nThe message will be ignored."), 1);
}

TEST_F(MonoScriptCacheTest, TakesTheDefaultExecutionOrderOnlyWhenNoneIsGiven)
{
    // Mover brings its own default of -10, and 0 stands for no order given. The temporary cache
    // lives until the end of the full expression, so the field is read before the release.
    EXPECT_EQ(BuiltCache(TestScripts::Mover::StaticClass())->executionOrder, -10);
    EXPECT_EQ(BuiltCache(TestScripts::Mover::StaticClass(), 7)->executionOrder, 7);
    EXPECT_EQ(BuiltCache(ScriptTests::Walker::StaticClass())->executionOrder, 0);
}

TEST_F(MonoScriptCacheTest, IsSharedThroughTheClassMapWhileAnyoneHoldsIt)
{
    const ScriptingClassPtr klass = ScriptTests::Walker::StaticClass();
    // Sizes are compared with this starting value, as the map may already hold other scripts.
    const size_t before = GetScriptCacheMap().Size();

    MonoScriptCache* first = GetOrCreateMonoScriptCache(klass, nullptr, 0);
    EXPECT_EQ(first->refCount.load(), 2u) << "the map's and the caller's";
    EXPECT_EQ(GetScriptCacheMap().Size(), before + 1);

    MonoScriptCache* second = GetOrCreateMonoScriptCache(klass, nullptr, 5);
    ASSERT_EQ(second, first);
    EXPECT_EQ(second->executionOrder, 5) << "a non-zero order overwrites the shared one";
    EXPECT_EQ(first->refCount.load(), 3u);

    second->Release();
    EXPECT_EQ(GetScriptCacheMap().Find(first->key), first);
    first->Release();  // only the map held it: it leaves the map and is freed
    // The key is worked out again from the class, because first may no longer be read after its
    // last release.
    EXPECT_EQ(GetScriptCacheMap().Find(~reinterpret_cast<uint64_t>(klass)), nullptr);
    EXPECT_EQ(GetScriptCacheMap().Size(), before);
}

TEST_F(MonoScriptCacheTest, RunsTheCreatedCallbacksOnEveryBuiltScript)
{
    // Static because a lambda without captures cannot reach an automatic local; reset below
    // because the value outlives one run of the test.
    static int32_t s_Seen;
    s_Seen = 0;
    // The plus sign turns the lambda into a plain function pointer, so Register and Unregister get
    // the same value.
    auto mark = +[](MonoScriptCache* cache) {
        cache->isStateMachineBehaviour = 1;
        ++s_Seen;
    };
    GetScriptCacheCreatedCallbacks().Register(mark);
    {
        BuiltCache script(ScriptTests::Walker::StaticClass());
        BuiltCache failure(ScriptTests::Plain::StaticClass());
        EXPECT_EQ(script->isStateMachineBehaviour, 1);
        EXPECT_EQ(failure->isStateMachineBehaviour, 0) << "failed classes run no callbacks";
    }
    // Without this, caches built by later tests would also be marked as state machine behaviours.
    GetScriptCacheCreatedCallbacks().Unregister(mark);
    EXPECT_EQ(s_Seen, 1);
}
}  // namespace
