#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using NSData = std::vector<std::uint8_t>;
using NSUInteger = std::size_t;
using NSInteger = long;
constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(-1) >> 1;

// The one value of property lists and JSON objects: null (NSNull), a number with
// its type code, a string, data, an array or an insertion-ordered dictionary with
// string keys. Values copy deeply, so every copy is an independent mutable one.
class PlistValue {
public:
    enum class Kind { Null, Number, String, Data, Array, Dictionary };
    using Array = std::vector<PlistValue>;
    using Entry = std::pair<std::string, PlistValue>;
    using Dictionary = std::vector<Entry>;

    PlistValue() = default;
    PlistValue(std::nullptr_t) {}
    // Type codes follow the platform's encoding: 'c' for booleans and chars, 'i' int,
    // 'q' long and long long, 'Q' their unsigned forms, 'd' double...
    PlistValue(bool value) : value_(Number::ofSigned('c', value)) {}
    PlistValue(int value) : value_(Number::ofSigned('i', value)) {}
    PlistValue(unsigned value) : value_(Number::ofUnsigned('I', value)) {}
    PlistValue(long value) : value_(Number::ofSigned('q', value)) {}
    PlistValue(long long value) : value_(Number::ofSigned('q', value)) {}
    PlistValue(unsigned long value) : value_(Number::ofUnsigned('Q', value)) {}
    PlistValue(unsigned long long value) : value_(Number::ofUnsigned('Q', value)) {}
    PlistValue(float value) : value_(Number::ofReal('f', value)) {}
    PlistValue(double value) : value_(Number::ofReal('d', value)) {}
    PlistValue(const char* value) : value_(std::string(value ? value : "")) {}
    PlistValue(std::string value) : value_(std::move(value)) {}
    PlistValue(NSData value) : value_(std::move(value)) {}
    PlistValue(Array value) : value_(std::move(value)) {}
    PlistValue(Dictionary value) : value_(std::in_place_type<Keyed>, std::move(value)) {}
    // Copying and freeing walk nested values without recursion: code may nest them to any depth.
    PlistValue(const PlistValue& other);
    PlistValue(PlistValue&& other) noexcept;
    PlistValue& operator=(const PlistValue& other);
    PlistValue& operator=(PlistValue&& other) noexcept;
    ~PlistValue();

    // A number of any type code: 'c' 'C' 's' 'S' 'i' 'I' 'l' 'L' 'q' 'Q' (integers),
    // 'f' 'd' (reals), holding the value as that code's C type would (a 'C' of -1
    // is 255). An unknown code makes a 'q'.
    static PlistValue numberWithType(char typeCode, long long value);
    static PlistValue array() { return PlistValue(Array{}); }
    static PlistValue dictionary() { return PlistValue(Dictionary{}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // NSNumber. Non-numbers read as 0 (strings are parsed, as the platform does).
    const char* objCType() const;
    // A string past the int's range reads as the end it passed; a number is cut as C casts it.
    int intValue() const;
    unsigned unsignedIntValue() const { return static_cast<unsigned>(unsignedLongLongValue()); }
    NSInteger integerValue() const { return static_cast<NSInteger>(longLongValue()); }
    long long longLongValue() const;
    unsigned long long unsignedLongLongValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    bool boolValue() const;
    // Booleans share the char code: a char number of 0 or 1 is taken for one
    // when written, so that a char of any other value keeps it.
    bool isBooleanNumber() const;

    // NSString and NSData; empty for other kinds.
    const std::string& stringValue() const;
    const NSData& dataValue() const;

    // NSArray and NSDictionary: element or entry count (0 for scalars).
    NSUInteger count() const;

    // NSArray. Out-of-range indices are ignored (replace returns false) rather than fatal.
    const PlistValue& objectAtIndex(NSUInteger index) const;
    void addObject(PlistValue value);
    bool replaceObjectAtIndex(NSUInteger index, PlistValue value);
    void removeObject(const PlistValue& value);
    NSUInteger indexOfObject(const PlistValue& value) const;
    bool containsObject(const PlistValue& value) const { return indexOfObject(value) != NSNotFound; }
    const Array& arrayValue() const;

    // NSDictionary: null pointer for a missing key (nil).
    const PlistValue* objectForKey(const std::string& key) const;
    PlistValue* objectForKey(const std::string& key);
    void setObject(PlistValue value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    std::vector<std::string> allKeys() const;
    const Dictionary& dictionaryValue() const;

    PlistValue mutableCopy() const { return *this; }

    // Numbers compare by value across type codes, as isEqual: does. Compares without recursion.
    bool operator==(const PlistValue& other) const;

    // Property-list files (XML or binary) through libplist; null when the file is
    // missing or not a dictionary.
    static PlistValue dictionaryWithContentsOfFile(const std::string& path);
    // A property list of any root kind (XML or binary) from bytes; null when unreadable.
    static PlistValue propertyListWithData(const std::string& bytes);
    // XML form, written through a temporary file and renamed when atomically.
    // Refuses, with a log line, a list holding null, a string or key holding a NUL, or
    // a dictionary of more keys or containers nested deeper than reading the file back accepts.
    bool writeToFile(const std::string& path, bool atomically) const;
    // Whether writeToFile can hold the value; otherwise `fault` names what it cannot.
    bool canBeWritten(std::string& fault) const;

private:
    static PlistValue parseBytes(const std::string& bytes, const char* origin);

    struct Number {
        char type;
        bool isReal;
        bool isUnsigned;
        long long i;
        unsigned long long u;
        double d;

        static Number ofSigned(char type, long long value) { return {type, false, false, value, 0, 0}; }
        static Number ofUnsigned(char type, unsigned long long value) { return {type, false, true, 0, value, 0}; }
        static Number ofReal(char type, double value) { return {type, true, false, 0, 0, value}; }
        bool operator==(const Number& other) const;
    };

    // The entries in their order, beside an index from each key to its first
    // entry, so that keys are found without a search from the start.
    struct KeyIndex;
    struct Keyed {
        Dictionary entries;
        std::unique_ptr<KeyIndex> index;

        Keyed();
        explicit Keyed(Dictionary entries);
        Keyed(const Keyed& other);
        Keyed(Keyed&& other) noexcept;
        Keyed& operator=(const Keyed& other);
        Keyed& operator=(Keyed&& other) noexcept;
        ~Keyed();

        PlistValue* find(const std::string& key) const;
        void set(PlistValue value, const std::string& key);
        void remove(const std::string& key);
        void clear();
    };

    explicit PlistValue(Number number) : value_(number) {}
    // Moves out the children that hold children of their own, leaving this one empty.
    void moveOutNestedChildren(std::vector<PlistValue>& out);

    std::variant<std::monostate, Number, std::string, NSData, Array, Keyed> value_;
};

// The names the platform gives the one value type.
using NSNumber = PlistValue;
using NSArray = PlistValue;
using NSMutableArray = PlistValue;
using NSDictionary = PlistValue;
using NSMutableDictionary = PlistValue;
