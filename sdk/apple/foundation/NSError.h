#pragma once

#include "sdk/apple/foundation/PlistValue.h"

#include <string>

// A failure with a domain, a code and a readable description, filled in
// through an `NSError*` out-parameter. The Metal stand-in declares this same
// struct; the two definitions must stay token for token the same (one program
// holds both), until Metal includes this header instead.
struct NSError {
  std::string domain;
  NSInteger code = 0;
  std::string localizedDescription;
};

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
