/*
 * Holds a property-list value as one of several kinds and gives typed reads that fall back to
 * zero, an empty value or null when the kind does not fit. Copying, freeing and comparing walk
 * nested containers with a list of pending work instead of recursion, so deep nesting does not use
 * up the call stack. A dictionary keeps its entries in insertion order beside a hash index from
 * each key to its first place. Changes to the entries must keep the two in step, because lookups
 * go through the index alone.
 */
#include "sdk/apple/foundation/PlistValue.h"

#include "sdk/apple/foundation/CLocaleNumber.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <unordered_map>

namespace {

// The accessors below return references to these when a value is of another kind, so such a
// reference stays valid however long the value itself lives.
const std::string kEmptyString;
const NSData kEmptyData;
const PlistValue::Array kEmptyArray;
const PlistValue::Dictionary kEmptyDictionary;
const PlistValue kNull;

} // namespace

PlistValue::PlistValue(const PlistValue& other)
{
    // Containers are copied level by level from a list of our own; scalars in place.
    std::vector<std::pair<const PlistValue*, PlistValue*>> pending{{&other, this}};
    while (!pending.empty()) {
        // Taken by value, since the pop destroys the pair and copyChild may then grow the list.
        const auto [from, to] = pending.back();
        pending.pop_back();
        const auto copyChild = [&pending](const PlistValue& child, PlistValue& copy) {
            if (child.isArray() || child.isDictionary())
                pending.emplace_back(&child, &copy);
            else
                copy.value_ = child.value_;
        };
        if (const auto* array = std::get_if<Array>(&from->value_)) {
            // Created at full size before any child is handled: the list keeps pointers to the
            // elements, which a later reallocation would leave dangling.
            Array& copy = to->value_.emplace<Array>(array->size());
            for (std::size_t i = 0; i < array->size(); ++i)
                copyChild((*array)[i], copy[i]);
        } else if (const auto* keyed = std::get_if<Keyed>(&from->value_)) {
            const Dictionary& dictionary = keyed->entries;
            Keyed& copyKeyed = to->value_.emplace<Keyed>();
            Dictionary& copy = copyKeyed.entries;
            copy.reserve(dictionary.size());
            for (const Entry& entry : dictionary)
                copy.emplace_back(entry.first, PlistValue());
            // The places recorded in the index hold for the copy too, as its entries have the same
            // keys in the same order.
            if (keyed->index)
                copyKeyed.index = std::make_unique<KeyIndex>(*keyed->index);
            for (std::size_t i = 0; i < dictionary.size(); ++i)
                copyChild(dictionary[i].second, copy[i].second);
        } else {
            to->value_ = from->value_;
        }
    }
}

// The copy is complete before this value changes, so a copy that throws leaves the old contents in
// place.
PlistValue& PlistValue::operator=(const PlistValue& other)
{
    // Through a copy: `other` may be held inside this value.
    if (this != &other)
        *this = PlistValue(other);
    return *this;
}

PlistValue::PlistValue(PlistValue&& other) noexcept = default;

PlistValue& PlistValue::operator=(PlistValue&& other) noexcept
{
    // Taken out first: `other` may be held inside this value, and freeing the
    // old value would free it before it is read.
    if (this != &other) {
        PlistValue taken(std::move(other));
        // The old contents end up in `taken` and are freed at the end of this block, after the new
        // ones are in place. With v = std::move(first element of v), the element survives the
        // array that held it.
        value_.swap(taken.value_);
    }
    return *this;
}

PlistValue::~PlistValue()
{
    // Also what stops recursion: scalars, empty containers and values already emptied by
    // moveOutNestedChildren return here.
    if (count() == 0)
        return;
    // Each value taken from the list is freed with no children left below it.
    std::vector<PlistValue> pending;
    moveOutNestedChildren(pending);
    while (!pending.empty()) {
        // Moved out before the pop, as its slot is destroyed there and its children are then
        // pushed onto the same list.
        PlistValue last = std::move(pending.back());
        pending.pop_back();
        last.moveOutNestedChildren(pending);
    }
}

// Leaves this value with a count of 0. Children that hold something move to `out`; scalars and
// empty containers are freed on the spot by the clear, as they have nothing below them.
void PlistValue::moveOutNestedChildren(std::vector<PlistValue>& out)
{
    const auto moveOut = [&out](PlistValue& child) {
        if (child.count() != 0)
            out.push_back(std::move(child));
    };
    if (auto* array = std::get_if<Array>(&value_)) {
        for (PlistValue& item : *array)
            moveOut(item);
        array->clear();
    } else if (auto* keyed = std::get_if<Keyed>(&value_)) {
        for (Entry& entry : keyed->entries)
            moveOut(entry.second);
        keyed->clear();
    }
}

// The value is first narrowed to the width of its type code, as a C conversion would: 300 as 'c'
// is stored as 44, and -1 as 'C' as 255. An unknown code is stored as a signed 64-bit 'q'.
PlistValue PlistValue::numberWithType(char typeCode, long long value)
{
    switch (typeCode) {
    case 'c':
        return PlistValue(Number::ofSigned(typeCode, static_cast<std::int8_t>(value)));
    case 's':
        return PlistValue(Number::ofSigned(typeCode, static_cast<std::int16_t>(value)));
    case 'i':
        return PlistValue(Number::ofSigned(typeCode, static_cast<std::int32_t>(value)));
    case 'l': case 'q':
        return PlistValue(Number::ofSigned(typeCode, value));
    case 'C':
        return PlistValue(Number::ofUnsigned(typeCode, static_cast<std::uint8_t>(value)));
    case 'S':
        return PlistValue(Number::ofUnsigned(typeCode, static_cast<std::uint16_t>(value)));
    case 'I':
        return PlistValue(Number::ofUnsigned(typeCode, static_cast<std::uint32_t>(value)));
    case 'L': case 'Q':
        return PlistValue(Number::ofUnsigned(typeCode, static_cast<unsigned long long>(value)));
    case 'f':
        // Rounded to float precision here, so 16777217 becomes 16777216.
        return PlistValue(Number::ofReal(typeCode, static_cast<float>(value)));
    case 'd':
        return PlistValue(Number::ofReal(typeCode, static_cast<double>(value)));
    default:
        return PlistValue(Number::ofSigned('q', value));
    }
}

const char* PlistValue::objCType() const
{
    // One static one-character string for each type code.
    static const char texts[][2] = {"c", "C", "s", "S", "i", "I", "l", "L", "q", "Q", "f", "d"};
    if (const auto* number = std::get_if<Number>(&value_))
        for (const auto& text : texts)
            if (text[0] == number->type)
                return text;
    // An empty string rather than null, so a caller may read the first character without a check.
    return "";
}

namespace {

// Reals outside the integer range saturate and NaN reads as 0: a plain cast is undefined there.
long long realToLongLong(double value)
{
    if (std::isnan(value))
        return 0;
    // The bound is 2^63, one more than the largest long long, because that maximum has no exact
    // double. -2^63 does have one and converts as it is, hence the strict comparison for the lower
    // bound.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<long long>::max();
    if (value < -9223372036854775808.0)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(value);
}

} // namespace

// An unsigned number above the signed range wraps, so 2^64-1 reads as -1. A string is read up to
// its first non-digit: "12abc" gives 12, "abc" gives 0, and text out of range saturates. Other
// kinds give 0.
long long PlistValue::longLongValue() const
{
    if (const auto* number = std::get_if<Number>(&value_)) {
        if (number->isReal)
            return realToLongLong(number->d);
        return number->isUnsigned ? static_cast<long long>(number->u) : number->i;
    }
    if (const auto* text = std::get_if<std::string>(&value_))
        return std::strtoll(text->c_str(), nullptr, 10);
    return 0;
}

// Strings saturate while numbers are cut to their low bits: the string "4294967296" gives
// 2147483647, the number 4294967296 gives 0.
int PlistValue::intValue() const
{
    const long long value = longLongValue();
    if (isString())
        return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return static_cast<int>(value);
}

// Unsigned numbers are returned directly, keeping values above the signed range. The rest pass
// through longLongValue, so a signed -1 wraps to 2^64-1 and a real of 1e19 stops at 2^63-1.
unsigned long long PlistValue::unsignedLongLongValue() const
{
    if (const auto* number = std::get_if<Number>(&value_))
        if (number->isUnsigned)
            return number->u;
    return static_cast<unsigned long long>(longLongValue());
}

double PlistValue::doubleValue() const
{
    if (const auto* number = std::get_if<Number>(&value_)) {
        if (number->isReal)
            return number->d;
        // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
        return number->isUnsigned ? static_cast<double>(number->u) : static_cast<double>(number->i);
    }
    if (const auto* text = std::get_if<std::string>(&value_))
        return ReadCLocaleDouble(text->c_str());
    return 0;
}

// The type code counts as well as the value: 1 stored as 'c' is a boolean, 1 stored as 'i' is not.
bool PlistValue::isBooleanNumber() const
{
    return isNumber() && objCType()[0] == 'c' && (longLongValue() == 0 || longLongValue() == 1);
}

bool PlistValue::boolValue() const
{
    if (const auto* text = std::get_if<std::string>(&value_)) {
        // As the platform reads strings: past leading white space, a sign and zeros,
        // 'Y', 'y', 'T', 't' or a digit 1-9 is true; whatever follows is ignored.
        const char* p = text->c_str();
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '+' || *p == '-')
            ++p;
        while (*p == '0')
            ++p;
        const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        return first == 'y' || first == 't' || (first >= '1' && first <= '9');
    }
    // Compared as a double so that fractions count: 0.5 is true, though longLongValue would cut it
    // to 0. Data, containers and null read as 0 and so are false.
    return doubleValue() != 0;
}

const std::string& PlistValue::stringValue() const
{
    const auto* text = std::get_if<std::string>(&value_);
    return text ? *text : kEmptyString;
}

const NSData& PlistValue::dataValue() const
{
    const auto* data = std::get_if<NSData>(&value_);
    return data ? *data : kEmptyData;
}

// Strings and data count as 0, whatever their length; the destructor relies on 0 meaning that
// there are no children to free.
NSUInteger PlistValue::count() const
{
    if (const auto* array = std::get_if<Array>(&value_))
        return array->size();
    if (const auto* keyed = std::get_if<Keyed>(&value_))
        return keyed->entries.size();
    return 0;
}

const PlistValue::Array& PlistValue::arrayValue() const
{
    const auto* array = std::get_if<Array>(&value_);
    return array ? *array : kEmptyArray;
}

// An index past the end, or a value that is not an array, gives the shared null value, which looks
// the same as a null element.
const PlistValue& PlistValue::objectAtIndex(NSUInteger index) const
{
    const Array& array = arrayValue();
    return index < array.size() ? array[index] : kNull;
}

// Does nothing unless this is an array. The parameter is a value of its own, so an element of this
// same array can be appended even if the array reallocates.
void PlistValue::addObject(PlistValue value)
{
    if (auto* array = std::get_if<Array>(&value_))
        array->push_back(std::move(value));
}

bool PlistValue::replaceObjectAtIndex(NSUInteger index, PlistValue value)
{
    auto* array = std::get_if<Array>(&value_);
    if (!array || index >= array->size())
        return false;
    (*array)[index] = std::move(value);
    return true;
}

void PlistValue::removeObject(const PlistValue& value)
{
    auto* array = std::get_if<Array>(&value_);
    if (!array)
        return;
    // A copy: `value` may be one of the elements the removal moves over.
    const PlistValue removed = value;
    // Removes all equal elements, and numbers compare across types: taking 1 out of [1, 1.0, 2]
    // leaves [2].
    array->erase(std::remove(array->begin(), array->end(), removed), array->end());
}

NSUInteger PlistValue::indexOfObject(const PlistValue& value) const
{
    const Array& array = arrayValue();
    const auto it = std::find(array.begin(), array.end(), value);
    return it == array.end() ? NSNotFound : static_cast<NSUInteger>(it - array.begin());
}

// Maps each key to the lowest place it has in the entries. The unique_ptr that owns it needs the
// complete type to destroy it, so Keyed's constructors and destructor are defined after this
// point.
struct PlistValue::KeyIndex {
    std::unordered_map<std::string, std::size_t> firstPlace;
};

PlistValue::Keyed::Keyed() = default;

PlistValue::Keyed::Keyed(Dictionary from) : entries(std::move(from)), index(std::make_unique<KeyIndex>())
{
    // A repeated key of built entries is found at its first place, as a search would find it.
    index->firstPlace.reserve(entries.size());
    // emplace leaves a key that is already there alone: for the keys a, b, a the index holds a at
    // 0 and b at 1.
    for (std::size_t i = 0; i < entries.size(); ++i)
        index->firstPlace.emplace(entries[i].first, i);
}

PlistValue::Keyed::Keyed(const Keyed& other)
    : entries(other.entries), index(other.index ? std::make_unique<KeyIndex>(*other.index) : nullptr)
{
}

PlistValue::Keyed::Keyed(Keyed&& other) noexcept : entries(std::move(other.entries)), index(std::move(other.index))
{
    // The index has moved away, and entries without an index could not be found, so the source
    // must end up empty as well.
    other.entries.clear();
}

PlistValue::Keyed& PlistValue::Keyed::operator=(const Keyed& other)
{
    if (this != &other)
        *this = Keyed(other);
    return *this;
}

// `other` must not live inside these entries, as the first assignment frees them before its index
// is read. PlistValue's move assignment ensures this by taking the source out first.
PlistValue::Keyed& PlistValue::Keyed::operator=(Keyed&& other) noexcept
{
    if (this != &other) {
        entries = std::move(other.entries);
        index = std::move(other.index);
        other.entries.clear();
    }
    return *this;
}

PlistValue::Keyed::~Keyed() = default;

// No index means no entries. The pointer points into the entries, so adding or removing one may
// invalidate it.
PlistValue* PlistValue::Keyed::find(const std::string& key) const
{
    if (!index)
        return nullptr;
    const auto place = index->firstPlace.find(key);
    return place == index->firstPlace.end() ? nullptr : const_cast<PlistValue*>(&entries[place->second].second);
}

// A known key keeps its place and gets the new value; a new key goes to the end.
void PlistValue::Keyed::set(PlistValue value, const std::string& key)
{
    if (PlistValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    if (!index)
        index = std::make_unique<KeyIndex>();
    entries.emplace_back(key, std::move(value));
    try {
        index->firstPlace.emplace(entries.back().first, entries.size() - 1);
    } catch (...) {
        // Without its index record the new entry would be missed by find, and a later set would
        // add the key again. Taking it back leaves the dictionary as it was.
        entries.pop_back();
        throw;
    }
}

void PlistValue::Keyed::remove(const std::string& key)
{
    if (!index)
        return;
    const auto place = index->firstPlace.find(key);
    if (place == index->firstPlace.end())
        return;
    // Read before the index record is erased, which invalidates `place`. No entry before this one
    // can match, so the removal starts here.
    const std::size_t first = place->second;
    // A copy: `key` may be the key of an entry the removal moves over.
    const std::string removed = key;
    index->firstPlace.erase(place);
    entries.erase(std::remove_if(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
                                 [&](const Entry& entry) { return entry.first == removed; }),
                  entries.end());
    // Every entry from there on moved up; a key first met at its new place takes it.
    for (std::size_t i = first; i < entries.size(); ++i) {
        // With the keys x, b, b, c the index is x 0, b 1, c 3. Removing x leaves b, b, c: b drops
        // to 0, the second b changes nothing, and c drops to 2. The lookup cannot fail, as the
        // remaining keys are all indexed.
        std::size_t& slot = index->firstPlace.find(entries[i].first)->second;
        if (slot > i)
            slot = i;
    }
}

void PlistValue::Keyed::clear()
{
    entries.clear();
    index.reset();
}

const PlistValue::Dictionary& PlistValue::dictionaryValue() const
{
    const auto* keyed = std::get_if<Keyed>(&value_);
    return keyed ? keyed->entries : kEmptyDictionary;
}

const PlistValue* PlistValue::objectForKey(const std::string& key) const
{
    const auto* keyed = std::get_if<Keyed>(&value_);
    return keyed ? keyed->find(key) : nullptr;
}

PlistValue* PlistValue::objectForKey(const std::string& key)
{
    // as_const selects the const overload; without it this method would call itself endlessly.
    return const_cast<PlistValue*>(std::as_const(*this).objectForKey(key));
}

// Ignored unless this is already a dictionary: a null value does not turn into one.
void PlistValue::setObject(PlistValue value, const std::string& key)
{
    if (auto* keyed = std::get_if<Keyed>(&value_))
        keyed->set(std::move(value), key);
}

void PlistValue::removeObjectForKey(const std::string& key)
{
    if (auto* keyed = std::get_if<Keyed>(&value_))
        keyed->remove(key);
}

// Keys come in insertion order, and a repeated key is listed once per entry.
std::vector<std::string> PlistValue::allKeys() const
{
    std::vector<std::string> keys;
    for (const auto& entry : dictionaryValue())
        keys.push_back(entry.first);
    return keys;
}

// The type code plays no part. If either side is real, both compare as doubles, so a large integer
// may equal a real it rounds to.
bool PlistValue::Number::operator==(const Number& other) const
{
    if (isReal || other.isReal) {
        const auto asDouble = [](const Number& n) {
            return n.isReal ? n.d : n.isUnsigned ? static_cast<double>(n.u) : static_cast<double>(n.i);
        };
        return asDouble(*this) == asDouble(other);
    }
    if (isUnsigned != other.isUnsigned) {
        const Number& s = isUnsigned ? other : *this;
        const Number& u = isUnsigned ? *this : other;
        // The sign is checked before the cast, or -1 would equal 2^64-1.
        return s.i >= 0 && static_cast<unsigned long long>(s.i) == u.u;
    }
    return isUnsigned ? u == other.u : i == other.i;
}

bool PlistValue::operator==(const PlistValue& other) const
{
    // Pairs still to compare, from a list of our own rather than by recursion.
    std::vector<std::pair<const PlistValue*, const PlistValue*>> pending{{this, &other}};
    while (!pending.empty()) {
        const auto [mine, theirs] = pending.back();
        pending.pop_back();
        if (mine->kind() != theirs->kind())
            return false;
        switch (mine->kind()) {
        case Kind::Array: {
            const Array& items = mine->arrayValue();
            if (items.size() != theirs->count())
                return false;
            // The sizes already match, so the same index is valid on both sides. Children are only
            // queued here and compared in later rounds.
            for (std::size_t i = 0; i < items.size(); ++i)
                pending.emplace_back(&items[i], &theirs->arrayValue()[i]);
            break;
        }
        case Kind::Dictionary:
            // Dictionaries are equal whatever their insertion order.
            if (mine->count() != theirs->count())
                return false;
            for (const auto& [key, value] : mine->dictionaryValue()) {
                const PlistValue* match = theirs->objectForKey(key);
                if (!match)
                    return false;
                pending.emplace_back(&value, match);
            }
            break;
        case Kind::Number:
            // A real NaN is unequal even to itself, so indexOfObject and removeObject do not find
            // one.
            if (!(std::get<Number>(mine->value_) == std::get<Number>(theirs->value_)))
                return false;
            break;
        case Kind::String:
            if (mine->stringValue() != theirs->stringValue())
                return false;
            break;
        case Kind::Data:
            if (mine->dataValue() != theirs->dataValue())
                return false;
            break;
        case Kind::Null:
            break;
        }
    }
    return true;
}
