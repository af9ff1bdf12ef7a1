#pragma once
// Host and managed messages can carry personal data, so log lines show their
// length; the full text only while a developer turns it on.

#include <string>

void SetMessageTextLogging(bool enabled);
// The text itself while message-text logging is on, else "<N bytes>".
std::string LoggableMessageText(const std::string& text);
