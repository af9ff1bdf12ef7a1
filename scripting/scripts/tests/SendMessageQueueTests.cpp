#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ScriptMessages.h"
#include "scripting/scripts/ScriptPlayerLoopSteps.h"
#include "scripting/scripts/SendMessageQueue.h"

namespace
{
// Two scene objects, "Player" and "Hud"; only "Player" has receivers, for "Jump",
// "Echo", "Throw" (whose native call throws past the script) and "EchoThenThrow".
char gPlayerToken;
char gHudToken;
// Only the addresses count: no GameObject lives there, so these pointers may be compared but never
// dereferenced.
GameObject* const kPlayer = reinterpret_cast<GameObject*>(&gPlayerToken);
GameObject* const kHud = reinterpret_cast<GameObject*>(&gHudToken);

// One delivered call, held as native strings so that checks do not depend on the managed argument
// staying alive.
struct Received
{
    std::string method;
    std::string text;
};
// Needs no lock: receivers run inside Deliver, which the tests call from the main thread only,
// while other threads just send.
std::vector<Received> gReceived;

// A null result makes the queue report the object as not found. The path itself must not be null,
// as a std::string is built from it.
GameObject* FindObject(const char* path)
{
    const std::string name(path);
    return name == "Player" ? kPlayer : name == "Hud" ? kHud : nullptr;
}

// Returning false makes the queue report a missing receiver; a throw is a different outcome and
// leaves no such line.
bool SendToScripts(GameObject* object, const char* method, ScriptingObjectPtr argument)
{
    const std::string name(method);
    if (object != kPlayer || (name != "Jump" && name != "Echo" && name != "Throw" && name != "EchoThenThrow"))
        return false;
    const std::string text = ScriptingStringToCoreString(reinterpret_cast<ScriptingStringPtr>(argument)).c_str();
    // Throws before recording, so a "Throw" message never shows up in gReceived.
    if (name == "Throw")
        throw std::runtime_error("receiver threw: " + text);
    // Recorded before the sending and throwing below, so "EchoThenThrow" leaves its own entry even
    // though it throws.
    gReceived.push_back({name, text});
    // Sends from inside a delivery pass, so the queue has to accept a new record while it is being
    // worked through.
    if (name == "Echo" || name == "EchoThenThrow")
        ZerozaSendMessage("Player", "Jump", ("echo of " + text).c_str());
    if (name == "EchoThenThrow")
        throw std::runtime_error("receiver threw after sending");
    return true;
}

class SendMessageQueueTest : public ScriptingTest
{
protected:
    // The targets and the step table outlive a single test, so both are set up again each time.
    // TearDown puts other targets in place but leaves the steps registered.
    void SetUp() override
    {
        ScriptingTest::SetUp();
        gReceived.clear();
        SetSendMessageTargets({FindObject, SendToScripts});
        RegisterScriptPlayerLoopSteps();
    }
    void TearDown() override
    {
        InstallScriptSendMessageTargets();
        ScriptingTest::TearDown();
    }
    // Runs one pass directly, without the player loop.
    static void Deliver() { DeliverQueuedSendMessages(GetSendMessageQueue()); }
};

// Six sends give two arrivals and four reports, the reports in sending order.
TEST_F(SendMessageQueueTest, DeliversInSendingOrderAndReportsUnknownTargets)
{
    ZerozaSendMessage("Player", "Jump", "high");
    ZerozaSendMessage("Nowhere", "Jump", "x");
    ZerozaSendMessage("Hud", "Jump", "x");
    ZerozaSendMessage("Player", "Fly", "x");
    ZerozaSendMessage("Player", "Jump", nullptr);
    // Null names act as empty ones, which is why the expected line below has two spaces after
    // "object".
    ZerozaSendMessage(nullptr, nullptr, "x");
    EXPECT_TRUE(gReceived.empty()) << "nothing arrives before the delivery step";

    Deliver();
    ASSERT_EQ(gReceived.size(), 2u);
    EXPECT_EQ(gReceived[0].text, "high");
    EXPECT_EQ(gReceived[1].text, "") << "a null message arrives as an empty string";
    const std::vector<std::string> expectedConsole = {
        "SendMessage: object Nowhere not found!\n",
        "SendMessage: object Hud does not have receiver for function Jump!\n",
        "SendMessage: object Player does not have receiver for function Fly!\n",
        "SendMessage: object  not found!\n",
    };
    EXPECT_EQ(s_Console, expectedConsole);
    EXPECT_TRUE(GetSendMessageQueue().records.empty());

    // A second pass finds nothing left, so the count stays at two.
    Deliver();
    EXPECT_EQ(gReceived.size(), 2u) << "each message is handled once";
}

TEST_F(SendMessageQueueTest, ThePostLateUpdateStepDeliversTheQueue)
{
    // Takes the function from the step table, to show that registration connects the step to the
    // queue; the other tests call Deliver themselves.
    const PlayerLoopStepFunction step = PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ProcessWebSendMessages];
    ASSERT_NE(step, nullptr);
    ZerozaSendMessage("Player", "Jump", "next frame");
    step();
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].text, "next frame");
}

// Handling "ping" queues its echo behind "after", which is already waiting, so the order is ping,
// after, echo of ping.
TEST_F(SendMessageQueueTest, AMessageSentWhileDeliveringGoesOutInTheSamePass)
{
    ZerozaSendMessage("Player", "Echo", "ping");
    ZerozaSendMessage("Player", "Jump", "after");
    Deliver();
    ASSERT_EQ(gReceived.size(), 3u);
    EXPECT_EQ(gReceived[0].text, "ping");
    EXPECT_EQ(gReceived[1].text, "after");
    EXPECT_EQ(gReceived[2].text, "echo of ping");
}

// A receiver that throws must not leave the messages already handled in the
// queue, to come back next frame as empty ones.
TEST_F(SendMessageQueueTest, AReceiverThatThrowsLeavesTheRestOfThePassToRun)
{
    ZerozaSendMessage("Player", "Jump", "before");
    ZerozaSendMessage("Player", "Throw", "x");
    ZerozaSendMessage("Player", "Jump", "after");
    // The exception reaches the caller only once the pass is over: "after" was sent behind the
    // throwing message and still arrives.
    EXPECT_THROW(Deliver(), std::runtime_error);
    ASSERT_EQ(gReceived.size(), 2u);
    EXPECT_EQ(gReceived[0].text, "before");
    EXPECT_EQ(gReceived[1].text, "after");
    EXPECT_TRUE(GetSendMessageQueue().records.empty());

    Deliver();
    EXPECT_EQ(gReceived.size(), 2u) << "each message is handled once";
    // The receiver exists, so its throw must not be reported as a missing one.
    EXPECT_TRUE(s_Console.empty());
}

// Of two receivers that throw, the caller gets the first throw; a message one
// sends before throwing still goes out in the same pass.
TEST_F(SendMessageQueueTest, TheFirstThrowOfAPassGoesOnAfterEveryMessage)
{
    // The pass runs: "first" throws and is kept, "ping" is recorded, queues its echo and throws,
    // "second" throws, "after" arrives, then the echo. Only then does the kept exception go on.
    ZerozaSendMessage("Player", "Throw", "first");
    ZerozaSendMessage("Player", "EchoThenThrow", "ping");
    ZerozaSendMessage("Player", "Throw", "second");
    ZerozaSendMessage("Player", "Jump", "after");
    // Caught by hand because the text has to be compared: all three throws have the same type, and
    // only what() tells them apart.
    try
    {
        Deliver();
        ADD_FAILURE() << "no throw";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "receiver threw: first");
    }
    ASSERT_EQ(gReceived.size(), 3u);
    EXPECT_EQ(gReceived[0].text, "ping");
    EXPECT_EQ(gReceived[1].text, "after");
    EXPECT_EQ(gReceived[2].text, "echo of ping");
    EXPECT_TRUE(GetSendMessageQueue().records.empty());
    EXPECT_TRUE(s_Console.empty());
}

TEST_F(SendMessageQueueTest, KeepsEveryMessageOfABurstInOrder)
{
    // All of these wait in the queue at once, so a size limit or a dropped record would show. Each
    // text is its own index, which makes the first loss or swap visible.
    constexpr int32_t kCount = 100000;
    for (int32_t i = 0; i < kCount; ++i)
        ZerozaSendMessage("Player", "Jump", std::to_string(i).c_str());
    Deliver();
    ASSERT_EQ(gReceived.size(), static_cast<size_t>(kCount));
    for (int32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(gReceived[i].text, std::to_string(i));
}

// Order is promised per sending thread only; messages of different threads may interleave in any
// way.
TEST_F(SendMessageQueueTest, AcceptsMessagesFromManyThreadsKeepingEachThreadsOrder)
{
    constexpr int32_t kThreads = 8;
    constexpr int32_t kPerThread = 2000;
    std::vector<std::thread> senders;
    for (int32_t t = 0; t < kThreads; ++t)
        senders.emplace_back([t] {
            for (int32_t i = 0; i < kPerThread; ++i)
                ZerozaSendMessage("Player", "Jump", (std::to_string(t) + ":" + std::to_string(i)).c_str());
        });
    // Deliveries run while the senders are still queueing.
    for (int32_t pass = 0; pass < 20; ++pass)
        Deliver();
    // All senders must be finished before the last pass, or records queued after it would be
    // missing from the count of 16000.
    for (std::thread& sender : senders)
        sender.join();
    Deliver();

    ASSERT_EQ(gReceived.size(), static_cast<size_t>(kThreads * kPerThread));
    // The next number expected from each thread. A text "3:17" must arrive when next[3] is 17,
    // which then becomes 18.
    std::vector<int32_t> next(kThreads, 0);
    for (const Received& message : gReceived)
    {
        const size_t colon = message.text.find(':');
        const int32_t thread = std::stoi(message.text.substr(0, colon));
        ASSERT_EQ(std::stoi(message.text.substr(colon + 1)), next[thread]++) << "thread " << thread;
    }
}

// A NUL-terminated text of 2 GiB of 'x' that costs one chunk of memory: the
// same chunk mapped again and again, then a zero page.
class HugeText
{
public:
    // Must be a multiple of the page size, as MAP_FIXED needs aligned addresses. The 2 GiB take
    // 2048 mappings of this size.
    static constexpr size_t kChunk = size_t(1) << 20;
    // 2147483648, one more than the largest int32_t.
    static constexpr size_t kLength = size_t(1) << 31;

    // A failed step leaves m_Ready false, so Text() gives null instead of a text with unreadable
    // gaps.
    HugeText()
    {
        const long page = sysconf(_SC_PAGESIZE);
        m_Size = kLength + static_cast<size_t>(page);
        // Reserves the whole range without access first. The MAP_FIXED calls below replace
        // whatever is at their address, so they must stay inside a range this object owns.
        void* region = mmap(nullptr, m_Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        const int chunk = memfd_create("huge-text", 0);
        if (region == MAP_FAILED || chunk < 0 || ftruncate(chunk, kChunk) != 0)
            return;
        m_Base = static_cast<char*>(region);
        // The first mapping is writable in order to fill the chunk; the others share its pages and
        // show the same 'x' bytes read-only.
        void* first = mmap(m_Base, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, chunk, 0);
        if (first != MAP_FAILED)
            std::memset(first, 'x', kChunk);
        // Carries a failure through the remaining steps: the loop stops and the last page is not
        // mapped.
        bool mapped = first != MAP_FAILED;
        for (size_t offset = kChunk; mapped && offset < kLength; offset += kChunk)
            mapped = mmap(m_Base + offset, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, chunk, 0) != MAP_FAILED;
        // Fresh anonymous memory reads as zeros, which supplies the terminating NUL right after
        // the last 'x'.
        mapped = mapped && mmap(m_Base + kLength, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
        // The mappings keep the memory alive without the descriptor.
        close(chunk);
        m_Ready = mapped;
    }
    // One call covers the reservation and all that was mapped over it, also when the constructor
    // stopped halfway.
    ~HugeText()
    {
        if (m_Base != nullptr)
            munmap(m_Base, m_Size);
    }
    const char* Text() const { return m_Ready ? m_Base : nullptr; }

private:
    char* m_Base = nullptr;
    size_t m_Size = 0;
    bool m_Ready = false;
};

TEST_F(SendMessageQueueTest, RefusesAMessageTooLongForAManagedString)
{
    HugeText huge;
    ASSERT_NE(huge.Text(), nullptr);
    ZerozaSendMessage("Player", "Jump", huge.Text());
    // Checked before any Deliver: the refusal and its report happen while sending.
    EXPECT_TRUE(GetSendMessageQueue().records.empty()) << "not queued, not copied";
    const std::vector<std::string> expectedConsole = {"SendMessage: message of 2147483648 bytes for object Player is too long!\n"};
    EXPECT_EQ(s_Console, expectedConsole);

    // A refused message must not block the ones that follow.
    ZerozaSendMessage("Player", "Jump", "short");
    Deliver();
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].text, "short");
}

// The host's names are outside input: a huge one is shown cut, once per report, with the rest of the line.
TEST_F(SendMessageQueueTest, ReportsShowAHugeObjectOrMethodNameCut)
{
    const std::string huge(64 * 1024, 'x');
    // Of the 65536 characters, a report shows the first 1024 and then goes on with its sentence.
    const std::string shown(1024, 'x');
    const struct
    {
        std::string object;
        std::string method;
        std::string expected;
    } cases[] = {
        {huge, "Jump", "SendMessage: object " + shown + " not found!\n"},
        {"Player", huge, "SendMessage: object Player does not have receiver for function " + shown + "!\n"},
    };
    for (const auto& c : cases)
    {
        // The whole console is compared, so the line of the case before has to go.
        s_Console.clear();
        ZerozaSendMessage(c.object.c_str(), c.method.c_str(), "x");
        Deliver();
        const std::vector<std::string> expectedConsole = {c.expected};
        EXPECT_EQ(s_Console, expectedConsole);
    }
}

TEST_F(SendMessageQueueTest, RecordsAreDeepCopies)
{
    SendMessageRecord record;
    record.objectPath = SendMessageString("Player");
    record.methodName = SendMessageString("Jump");
    record.argument.kind = kSendMessageString;
    {
        std::string text = "short-lived";
        record.argument.string = SendMessageString(text.c_str());
        EnqueueSendMessages(GetSendMessageQueue(), 1, &record);
        // Overwrites the sender's buffer at the same length. A record that only pointed to it
        // would deliver eleven '#' characters.
        text.assign(text.size(), '#');
    }
    // Drops the sender's own strings as well, leaving the queue's copy as the only one.
    record = SendMessageRecord();
    Deliver();
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].text, "short-lived");

    // An empty text is held as a null pointer, so code that needs a real C string has to use
    // CStr(), which gives "" instead.
    EXPECT_EQ(SendMessageString("").Text(), nullptr);
    EXPECT_EQ(SendMessageString(nullptr).Length(), 0u);
    EXPECT_STREQ(SendMessageString(nullptr).CStr(), "");
}

TEST_F(SendMessageQueueTest, EnqueuesNothingForANegativeCountOrNoRecords)
{
    SendMessageRecord record;
    record.objectPath = SendMessageString("Player");
    record.methodName = SendMessageString("Jump");
    // The negative and zero counts come with a valid record, so the count alone must stop them; as
    // an unsigned size, -1 would become a huge count. The count of 3 comes without records, so
    // there the null pointer must.
    const struct
    {
        int32_t count;
        const SendMessageRecord* records;
    } cases[] = {{-1, &record}, {INT32_MIN, &record}, {3, nullptr}, {0, &record}};
    for (const auto& c : cases)
    {
        EnqueueSendMessages(GetSendMessageQueue(), c.count, c.records);
        EXPECT_TRUE(GetSendMessageQueue().records.empty()) << c.count;
    }
    Deliver();
    EXPECT_TRUE(gReceived.empty());
}

// An int becomes a boxed Int32, a float a boxed Single, a default value null, and an array an
// object array whose elements follow the same rules.
TEST_F(SendMessageQueueTest, BuildsManagedArgumentsOfEveryKind)
{
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    SendMessageValue number;
    number.kind = kSendMessageInt;
    number.intValue = 42;
    SendMessageValue ratio;
    ratio.kind = kSendMessageFloat;
    ratio.floatValue = 0.5f;
    SendMessageValue list;
    list.kind = kSendMessageArray;
    // The default value at the end checks that a null element keeps its place and still counts
    // towards the length.
    list.elements = {number, ratio, SendMessageValue()};

    ScriptingObjectPtr boxedInt = BuildSendMessageArgument(number);
    ASSERT_EQ(ScriptingObjectGetClass(boxedInt), classes.int32);
    EXPECT_EQ(*static_cast<int32_t*>(ScriptingObjectUnbox(boxedInt)), 42);
    ScriptingObjectPtr boxedFloat = BuildSendMessageArgument(ratio);
    ASSERT_EQ(ScriptingObjectGetClass(boxedFloat), classes.single);
    EXPECT_EQ(*static_cast<float*>(ScriptingObjectUnbox(boxedFloat)), 0.5f);
    EXPECT_EQ(BuildSendMessageArgument(SendMessageValue()), nullptr);

    auto array = reinterpret_cast<ScriptingArrayPtr>(BuildSendMessageArgument(list));
    ASSERT_EQ(ScriptingArrayLength(array), 3u);
    // The slots hold references, so the element pointer is the address of a reference and has to
    // be read through once more.
    auto element = [&](int64_t i) { return *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, sizeof(void*), i)); };
    EXPECT_EQ(ScriptingObjectGetClass(element(0)), classes.int32);
    EXPECT_EQ(ScriptingObjectGetClass(element(1)), classes.single);
    EXPECT_EQ(element(2), nullptr);
}

// The runtime gives no array without the object class: the argument is null and no element is written.
TEST_F(SendMessageQueueTest, AnArrayArgumentIsNullWithoutTheObjectClass)
{
    SendMessageValue number;
    number.kind = kSendMessageInt;
    SendMessageValue list;
    list.kind = kSendMessageArray;
    list.elements = {number, number};
    // A reference into the shared class record, so clearing it takes the class away from
    // BuildSendMessageArgument too.
    ScriptingClassPtr& objectClass = GetMonoManagerCommonClasses().systemObject;
    ScriptingClassPtr const kept = objectClass;
    objectClass = nullptr;
    ScriptingObjectPtr built = BuildSendMessageArgument(list);
    // Restored before the check, so that later tests find the class again whatever the result.
    objectClass = kept;
    EXPECT_EQ(built, nullptr);
}

// Without a boxed object (no class, or a full managed heap) a number argument
// is null, and nothing is written through the missing object.
TEST_F(SendMessageQueueTest, ANumberArgumentIsNullWhenItCannotBeBoxed)
{
    SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    SendMessageValue number;
    number.kind = kSendMessageInt;
    number.intValue = 7;
    SendMessageValue ratio;
    ratio.kind = kSendMessageFloat;
    ratio.floatValue = 2.0f;
    const struct
    {
        // A reference member: assigning through it changes the shared record even though the loop
        // variable is const.
        ScriptingClassPtr& klass;
        const SendMessageValue& value;
    } cases[] = {{classes.int32, number}, {classes.single, ratio}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value.kind);
        ScriptingClassPtr const kept = c.klass;
        c.klass = nullptr;
        ScriptingObjectPtr built = BuildSendMessageArgument(c.value);
        // Put back before the next case, so each one runs with a single class missing.
        c.klass = kept;
        EXPECT_EQ(built, nullptr);
    }
}

TEST_F(SendMessageQueueTest, StopsBuildingNestedArgumentsBelowTenLevels)
{
    // Ten nested arrays still build; the eleventh level comes out null.
    SendMessageValue leaf;
    leaf.kind = kSendMessageInt;
    SendMessageValue value = leaf;
    for (int32_t level = 0; level < 10; ++level)
    {
        // Each round wraps the value so far in one more array, so after ten rounds the leaf sits
        // at level eleven.
        SendMessageValue outer;
        outer.kind = kSendMessageArray;
        outer.elements = {value};
        value = outer;
    }
    ScriptingObjectPtr built = BuildSendMessageArgument(value);
    // Nine steps down from the outermost array reach the tenth. That one must exist, and its only
    // element, the leaf, must be null rather than a boxed int.
    for (int32_t level = 0; level < 9; ++level)
        built = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(reinterpret_cast<ScriptingArrayPtr>(built), sizeof(void*), 0));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(reinterpret_cast<ScriptingArrayPtr>(built), sizeof(void*), 0)), nullptr);
}
}  // namespace

TEST(ScriptPlayerLoopSteps, LeaveThePlayersFrameCompleteStepToThePlayer)
{
    // The player's frame-complete step owns the cell (it also resumes the
    // end-of-frame coroutines); the scripting steps neither take nor clear it.
    struct Player
    {
        static void SendFrameComplete() {}
    };
    const PlayerLoopStep frameComplete = kPlayerLoopStep_PostLateUpdate_PlayerSendFrameComplete;
    // Fixture tests leave the scripting steps registered, so this starts from a known state
    // whatever ran before.
    UnregisterScriptPlayerLoopSteps();
    ASSERT_TRUE(RegisterPlayerLoopStep(frameComplete, &Player::SendFrameComplete));
    // Capturing starts after the player's own registration, so the log must stay empty through
    // both registering and unregistering the scripting steps.
    LogCapture log;
    RegisterScriptPlayerLoopSteps();
    EXPECT_EQ(PlayerLoopStepFunctions[frameComplete], &Player::SendFrameComplete);
    EXPECT_NE(PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ProcessWebSendMessages], nullptr);
    // Must clear the scripting cell only; the player's function has to survive this as well.
    UnregisterScriptPlayerLoopSteps();
    EXPECT_EQ(PlayerLoopStepFunctions[frameComplete], &Player::SendFrameComplete);
    EXPECT_EQ(PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ProcessWebSendMessages], nullptr);
    EXPECT_TRUE(log.entries().empty());
    // The table outlives the test, so the cell is freed for whatever runs next.
    UnregisterPlayerLoopStep(frameComplete, &Player::SendFrameComplete);
}
