#pragma once
// Text from the engine, the bundle or the file system may hold bytes that are
// not UTF-8, which no JSON reader accepts.

#include <string>

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string ValidUTF8(const std::string& text);
