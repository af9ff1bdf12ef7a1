#pragma once

#include <cstddef>
#include <string>

// The value of a JSON number read from its text.
struct JSONNumber {
    enum class Kind { Signed, Unsigned, Real };
    Kind kind = Kind::Signed;
    long long signedValue = 0;
    unsigned long long unsignedValue = 0;
    double realValue = 0;
};

// Reads a number's text (already checked against the JSON grammar): an integer
// without fraction or exponent that fits is Signed (or Unsigned above the signed
// range), anything else the nearest double, rounded correctly and independently
// of the locale. False for a number beyond the range of a double: JSON carries no
// infinities. Shared by the JSON readers, whose own parsers' conversions are not
// sound on every valid number.
bool ReadJSONNumber(const char* text, std::size_t length, JSONNumber& out);

// Gives a read number to a handler of RapidJSON's SAX shape (Int64, Uint64,
// Double), as the readers that rebuild a document from the real text do.
template <class Handler>
bool HandJSONNumberTo(Handler& handler, const JSONNumber& number)
{
    switch (number.kind) {
    case JSONNumber::Kind::Signed:
        return handler.Int64(number.signedValue);
    case JSONNumber::Kind::Unsigned:
        return handler.Uint64(number.unsignedValue);
    case JSONNumber::Kind::Real:
        break;
    }
    return handler.Double(number.realValue);
}

// RapidJSON refuses as too large, while scanning, some numbers with a positive
// exponent or over 300 integer digits whose value a double holds (0e400,
// 1[400 zeros]e-390). Copies `text` into `copy` with each such number written as
// "0.000..." of the same length, so places are kept and a reader given the copy
// can take each number from the real text. Answers whether any was replaced;
// `copy` is left empty when none was.
bool StandInForLargeLookingNumbers(const char* text, std::size_t length, std::string& copy);
