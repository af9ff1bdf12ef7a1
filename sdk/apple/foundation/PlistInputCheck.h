#pragma once

#include <cstddef>
#include <string>

// Bounds on property-list files read from outside (Info.plist, preferences).
constexpr std::size_t kMaxPlistFileBytes = 32u << 20;
// Containers nested deeper than this are refused.
constexpr int kMaxPlistDepth = 256;
// libplist sets each key of an XML dictionary by searching the keys before it;
// an XML dictionary holding more keys than this is refused.
constexpr std::size_t kMaxPlistXmlDictionaryKeys = 1u << 16;
// A binary list may share subtrees (objects referenced more than once), and the
// reader builds a copy per reference: the values it would build are bounded by
// the list's own object count, its references read as a tree (one value each,
// as a writer sharing equal values makes), or this, whichever is largest.
constexpr std::size_t kMinPlistValueBudget = 1u << 18;
// So are the bytes of the strings and data it would copy: by the list's own
// size, or this, whichever is larger.
constexpr std::size_t kMinPlistCopiedBytes = 1u << 24;

// libplist unescapes the character references of an XML key or string in place,
// moving the rest of its piece of text down per reference: a key or string holding
// more than this many is given to it in pieces of about this many each.
constexpr std::size_t kPlistXmlReferencesPerPiece = 16;

// Checks the bytes of a property-list file before libplist parses them:
// libplist recurses without bound (parsing and freeing), copies shared subtrees
// once per reference, reads XML dictionaries in time quadratic in their keys,
// and aborts on a string or key holding a NUL character.
// False, with a description of the fault, for input refused on any of these grounds.
// When an XML key or string holds a piece's worth of references or more, `pieces` (if
// given) receives the list with an empty comment after every piece's last
// reference, which libplist reads as the same text in linear time; otherwise
// it is left empty.
bool CheckPlistBeforeParsing(const char* bytes, std::size_t size, std::string& fault, std::string* pieces = nullptr);
