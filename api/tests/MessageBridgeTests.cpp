#include <gtest/gtest.h>

#include "api/FrameworkLibAPI.h"
#include "api/MessageLog.h"
#include "api/VistrelEngine.h"
#include "sdk/apple/foundation/NSLog.h"

namespace
{
std::vector<std::pair<std::string, std::string>> s_Sent;

void RecordSent(const char* key, const char* message)
{
    s_Sent.emplace_back(key, message);
}

void IgnoreSent(const char*, const char*) {}

// Answers every message at once, as the managed logic may.
void AnswerSent(const char* key, const char* message)
{
    RecordSent(key, message);
    ReceiveMessageFromManaged((std::string(key) + "Resp").c_str(), message);
}

struct NativeCallsRecorder : NativeCallsProtocol
{
    void onReceiveMessage(const std::string& key, const std::string& message) override { received.emplace_back(key, message); }
    void onErrorMessage(const std::string& message) override { errors.push_back(message); }
    std::vector<std::pair<std::string, std::string>> received;
    std::vector<std::string> errors;
};

class MessageBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Sent.clear();
        recorder = std::make_shared<NativeCallsRecorder>();
        FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(recorder);
        NSLogSetCapture([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override
    {
        NSLogSetCapture(nullptr);
        SetMessageTextLogging(false);
        FrameworkLibAPI::sharedInstance().registerMessageSender(nullptr);
    }

    std::shared_ptr<NativeCallsRecorder> recorder;
    std::vector<std::string> log;
};

TEST_F(MessageBridgeTest, MessagesReachTheLatestSenderAndAMissingOneIsSentAsZero)
{
    FrameworkLibAPI& bridge = FrameworkLibAPI::sharedInstance();
    bridge.sendMessageToZeroza("early", "dropped");
    RegisterManagedMessageSender(IgnoreSent);
    RegisterManagedMessageSender(RecordSent);
    bridge.sendMessageToZeroza("key", "text");
    bridge.sendMessageToZeroza("key", nullptr);
    bridge.sendMessageToZeroza(nullptr, "no key");
    const std::vector<std::pair<std::string, std::string>> expected = {{"key", "text"}, {"key", "0"}};
    EXPECT_EQ(s_Sent, expected);
}

TEST_F(MessageBridgeTest, AnAnswerReachesTheDelegateBeforeTheSendReturns)
{
    RegisterManagedMessageSender(AnswerSent);
    FrameworkLibAPI::sharedInstance().sendMessageToZeroza("unloadScene", "{}");
    const std::vector<std::pair<std::string, std::string>> expected = {{"unloadSceneResp", "{}"}};
    EXPECT_EQ(recorder->received, expected);
}

TEST_F(MessageBridgeTest, NullTextsFromManagedCodeAreDroppedOrEmpty)
{
    ReceiveMessageFromManaged(nullptr, "lost");
    ReceiveMessageFromManaged("key", nullptr);
    ReceiveErrorFromManaged(nullptr);
    ReceiveErrorFromManaged("broken");
    const std::vector<std::pair<std::string, std::string>> expected = {{"key", ""}};
    EXPECT_EQ(recorder->received, expected);
    EXPECT_EQ(recorder->errors, (std::vector<std::string>{"", "broken"}));
}

TEST_F(MessageBridgeTest, LogLinesShowTheMessageLengthUnlessTextLoggingIsOn)
{
    ReceiveMessageFromManaged("profile", "{\"name\":\"Ada\"}");
    ReceiveErrorFromManaged("no avatar for Ada");
    SetMessageTextLogging(true);
    ReceiveMessageFromManaged("profile", "{\"name\":\"Ada\"}");
    ReceiveErrorFromManaged("no avatar for Ada");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].find("vistrel bridge: receiveMessage key profile messsage <14 bytes>"), std::string::npos) << log[0];
    EXPECT_EQ(log[0].find("Ada"), std::string::npos);
    EXPECT_EQ(log[1], "vistrel bridge: error message: <17 bytes>");
    EXPECT_NE(log[2].find("messsage {\"name\":\"Ada\"}"), std::string::npos) << log[2];
    EXPECT_EQ(log[3], "vistrel bridge: error message: no avatar for Ada");
}

// Keys and texts come from outside: a control character in them is logged
// escaped, so no key or text can start a line of its own or rewrite one.
TEST_F(MessageBridgeTest, ControlCharactersOfKeysAndTextsAreLoggedEscaped)
{
    SetMessageTextLogging(true);
    const struct
    {
        std::string key;
        std::string text;
        std::string logged;
    } cases[] = {
        {"a\nFORGED", "{}", "key a\\nFORGED messsage {}"},
        {"k", "x\r\ny\tz", "messsage x\\r\\ny\\tz"},
        {"k\x1B[2J", "\x7F", "key k\\x1b[2J messsage \\x7f"},
        // A backslash of the text is doubled, so an escape read back is never one the text wrote.
        {"k", "a\\nb", "messsage a\\\\nb"},
        // Text that is not a control character stays as it is.
        {"cl\xC3\xA9", "\xE2\x82\xAC", "key cl\xC3\xA9 messsage \xE2\x82\xAC"},
    };
    for (const auto& entry : cases)
    {
        log.clear();
        ReceiveMessageFromManaged(entry.key.c_str(), entry.text.c_str());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(entry.logged), std::string::npos) << log[0];
        EXPECT_EQ(log[0].find_first_of("\r\n\x1B\x7F"), std::string::npos) << log[0];
        ASSERT_FALSE(recorder->received.empty());
        EXPECT_EQ(recorder->received.back(), std::make_pair(entry.key, entry.text)) << "the delegate gets them as they are";
    }
    log.clear();
    ReceiveErrorFromManaged("bad\nFORGED");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "vistrel bridge: error message: bad\\nFORGED");
    // A long key keeps its escapes whole when it is cut.
    log.clear();
    ReceiveMessageFromManaged((std::string(63, 'k') + "\n" + std::string(10, 'k')).c_str(), "{}");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(std::string(63, 'k') + "\\n... <74 bytes>"), std::string::npos) << log[0];
}

// Some log readers break lines at C1 controls and the Unicode separators, a
// Latin-1 reader sees a lone byte 0x85 as a line break, and a lax decoder reads
// an overlong form as the character it hides: those go escaped byte by byte,
// every other character of valid UTF-8 as it is.
TEST_F(MessageBridgeTest, LineBreaksBeyondAsciiAndBrokenUtf8AreLoggedEscaped)
{
    SetMessageTextLogging(true);
    const struct
    {
        std::string text;
        std::string logged;
    } cases[] = {
        {"a\xC2\x85" "FORGED", "a\\xc2\\x85FORGED"},  // NEL
        {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},            // CSI
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
        {"a\x85" "FORGED", "a\\x85FORGED"},
        {"a\xC0\x8A" "b", "a\\xc0\\x8ab"},                   // overlong newline
        {"\xE0\x80\x8A", "\\xe0\\x80\\x8a"},                 // overlong newline, three bytes
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                 // a surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},        // beyond U+10FFFF
        {"end\xE2\x80", "end\\xe2\\x80"},                    // cut short
        {"\xE2\x82" "A", "\\xe2\\x82A"},
        // Valid characters next to those stay as they are.
        {"\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    };
    for (const auto& entry : cases)
    {
        log.clear();
        ReceiveErrorFromManaged(entry.text.c_str());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "vistrel bridge: error message: " + entry.logged);
        ASSERT_FALSE(recorder->errors.empty());
        EXPECT_EQ(recorder->errors.back(), entry.text) << "the delegate gets the text as it is";
    }
}

// A key is a name: short ones are logged whole, a huge one by its start and length,
// cut at a character's start, so managed logic cannot flood the log through it.
TEST_F(MessageBridgeTest, LongKeysAreLoggedByTheirStartAndLength)
{
    const struct
    {
        std::string key;
        std::string logged;
    } cases[] = {
        {"profile", "key profile messsage"},
        {std::string(64, 'k'), "key " + std::string(64, 'k') + " messsage"},
        {std::string(1 << 20, 'k'), "key " + std::string(64, 'k') + "... <1048576 bytes> messsage"},
        // The 64th byte starts a two-byte character: the cut goes before it.
        {std::string(63, 'k') + "\xC3\xA9" + std::string(100, 'k'), "key " + std::string(63, 'k') + "... <165 bytes> messsage"},
    };
    for (const auto& entry : cases)
    {
        log.clear();
        ReceiveMessageFromManaged(entry.key.c_str(), "{}");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(entry.logged), std::string::npos) << log[0].substr(0, 200);
        EXPECT_LT(log[0].size(), 200u);
        ASSERT_FALSE(recorder->received.empty());
        EXPECT_EQ(recorder->received.back().first, entry.key) << "the delegate gets the whole key";
    }

    // The facade, as the bridge's delegate, logs the key it receives the same way.
    const auto facade = std::make_shared<VistrelEngine>();
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(facade);
    log.clear();
    ReceiveMessageFromManaged(std::string(1 << 20, 'k').c_str(), "{}");
    ASSERT_EQ(log.size(), 2u);
    for (const std::string& line : log)
    {
        EXPECT_NE(line.find("... <1048576 bytes>"), std::string::npos) << line.substr(0, 200);
        EXPECT_LT(line.size(), 200u);
    }
}
}  // namespace
