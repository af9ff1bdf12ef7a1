#pragma once
// Host and managed messages can carry personal data, so log lines show their
// length; the full text only while a developer turns it on.

#include <string>

// The text with its control characters (C1 and the Unicode line separators too),
// its bytes that are no UTF-8 character and its backslashes escaped, so that text
// from outside logs as one line of its own.
std::string LoggableText(const std::string& text);
void SetMessageTextLogging(bool enabled);
// The text itself (escaped) while message-text logging is on, else "<N bytes>".
std::string LoggableMessageText(const std::string& text);
// A key whole (escaped) up to 64 bytes; a longer one by its start and "<N bytes>", so a
// huge key from managed logic does not flood the log.
std::string LoggableMessageKey(const std::string& key);
