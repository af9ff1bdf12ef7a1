// User defaults changed the way a host changes them: the input is a sequence of
// sets, removes, saves, reads and reopens with keys and values of its choosing,
// and saves of another writer of the same file. A model of what was set and what
// was saved checks each step: a value reads back as it was set, a save reports
// every value it could not hold and takes in the other writer's, and a reopened
// store holds exactly what was saved.
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/apple/foundation/fuzz/QuietLog.h"
#include "sdk/apple/foundation/fuzz/SameValue.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <stdlib.h>

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint64_t bits64()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }
    std::string text(std::size_t maxLength)
    {
        std::string out(byte() % (maxLength + 1), '\0');
        for (char& c : out)
            c = static_cast<char>(byte());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const long long kIntegerEdges[] = {0, -1, 1, LLONG_MIN, LLONG_MAX, INT_MIN, INT_MAX, 255, -129};
const unsigned long long kUnsignedEdges[] = {ULLONG_MAX, 1ULL << 63, (1ULL << 63) + 1, UINT_MAX};
const double kRealEdges[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), -0.0, 0.1, 1e300};
const char kTypeCodes[] = "cCsSiIlLqQfd";

template <typename T, std::size_t N> T pick(Bytes& in, const T (&edges)[N]) { return edges[in.byte() % N]; }

// Keys from a small alphabet, so that sets, removes and reads meet the same keys.
std::string key(Bytes& in)
{
    const std::uint8_t choice = in.byte();
    if (choice < 0xC0)
        return std::string(1, static_cast<char>('a' + choice % 6));
    return in.text(6);
}

PlistValue value(Bytes& in, int depth)
{
    const std::uint8_t choice = in.byte();
    switch (choice % 12) {
    case 0:
        return PlistValue();
    case 1:
        return PlistValue((choice & 0x10) != 0);
    case 2:
        return (choice & 0x10) ? PlistValue(pick(in, kIntegerEdges)) : PlistValue(static_cast<long long>(in.bits64()));
    case 3:
        return (choice & 0x10) ? PlistValue(pick(in, kUnsignedEdges)) : PlistValue(static_cast<unsigned long long>(in.bits64()));
    case 4: {
        if (choice & 0x10)
            return PlistValue(pick(in, kRealEdges));
        const std::uint64_t bits = in.bits64();
        double real;
        std::memcpy(&real, &bits, sizeof real);
        return PlistValue(real);
    }
    case 5: {
        const char type = kTypeCodes[in.byte() % (sizeof kTypeCodes - 1)];
        return PlistValue::numberWithType(type, static_cast<long long>(in.bits64()));
    }
    case 6:
        return PlistValue(static_cast<float>(static_cast<std::int32_t>(in.bits64() >> 32)) / 7.0f);
    case 7:
    case 8:
        return PlistValue(in.text(24));
    case 9: {
        const std::string bytes = in.text(24);
        return PlistValue(NSData(bytes.begin(), bytes.end()));
    }
    case 10: {
        PlistValue array = PlistValue::array();
        for (int n = depth > 0 ? in.byte() % 5 : 0; n > 0; --n)
            array.addObject(value(in, depth - 1));
        return array;
    }
    default: {
        PlistValue dictionary = PlistValue::dictionary();
        for (int n = depth > 0 ? in.byte() % 5 : 0; n > 0; --n) {
            const std::string name = key(in);
            dictionary.setObject(value(in, depth - 1), name);
        }
        return dictionary;
    }
    }
}

// What a property-list file holds: no null, and no NUL in a string or key.
bool fileCanHold(const PlistValue& v)
{
    switch (v.kind()) {
    case PlistValue::Kind::Null:
        return false;
    case PlistValue::Kind::String:
        return v.stringValue().find('\0') == std::string::npos;
    case PlistValue::Kind::Array:
        for (const PlistValue& item : v.arrayValue())
            if (!fileCanHold(item))
                return false;
        return true;
    case PlistValue::Kind::Dictionary:
        for (const auto& [name, item] : v.dictionaryValue())
            if (name.find('\0') != std::string::npos || !fileCanHold(item))
                return false;
        return true;
    default:
        return true;
    }
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// One folder per process for the store, emptied before every input.
class StoreFolder {
public:
    StoreFolder()
    {
        char name[] = "/tmp/vistrel-defaults-fuzz-XXXXXX";
        if (mkdtemp(name))
            folder_ = name;
    }
    ~StoreFolder()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    bool ok() const { return !folder_.empty(); }
    std::string fresh() const
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
        return folder_ + "/store.plist";
    }

private:
    std::string folder_;
};

using Values = std::map<std::string, PlistValue>;

struct Model {
    Values set;     // what the store answers
    Values saved;   // what its file holds
    std::map<std::string, bool> changed;
    std::map<std::string, bool> memoryOnly; // set, but no file could hold it

    void apply(const std::string& name, const PlistValue& v)
    {
        if (v.isNull())
            set.erase(name);
        else
            set.insert_or_assign(name, v);
        changed[name] = true;
    }
    // Whether a save holds every change; the file takes those it can hold, and
    // the store then answers the file's values under those it could not.
    bool save()
    {
        bool all = true;
        for (const auto& [name, ignored] : changed) {
            memoryOnly.erase(name);
            const auto found = set.find(name);
            if (found == set.end())
                saved.erase(name);
            else if (holds(name, found->second))
                saved.insert_or_assign(name, found->second);
            else
                all = false, memoryOnly[name] = true;
        }
        changed.clear();
        Values answers = saved;
        for (const auto& [name, ignored] : memoryOnly)
            answers.insert_or_assign(name, set.at(name));
        set = std::move(answers);
        return all;
    }
    static bool holds(const std::string& name, const PlistValue& v)
    {
        return fileCanHold(v) && name.find('\0') == std::string::npos;
    }
};

void checkAnswers(const NSUserDefaults& defaults, const Values& expected, const Values& other)
{
    for (const auto& [name, v] : expected) {
        const std::optional<PlistValue> got = defaults.objectForKey(name);
        check(got && SameValue(*got, v, false));
    }
    for (const auto& [name, ignored] : other)
        if (!expected.count(name))
            check(!defaults.objectForKey(name));
}

void checkFile(const std::string& path, const Values& saved)
{
    const PlistValue file = PlistValue::dictionaryWithContentsOfFile(path);
    if (file.isNull()) {
        check(saved.empty());
        return;
    }
    check(file.count() == saved.size());
    for (const auto& [name, v] : saved) {
        const PlistValue* got = file.objectForKey(name);
        check(got && SameValue(*got, v, false));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static StoreFolder folder;
    if (!folder.ok())
        return 0;
    const std::string path = folder.fresh();
    Bytes in(data, size);
    Model model;
    auto defaults = std::make_unique<NSUserDefaults>(path);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        switch (in.byte() % 8) {
        case 0:
        case 1: {
            const std::string name = key(in);
            const PlistValue v = value(in, 3);
            defaults->setObject(v, name);
            model.apply(name, v);
            break;
        }
        case 2: {
            const std::string name = key(in);
            const NSInteger v = static_cast<NSInteger>(in.bits64());
            defaults->setInteger(v, name);
            model.apply(name, PlistValue(static_cast<long long>(v)));
            check(defaults->integerForKey(name) == v);
            break;
        }
        case 3: {
            const std::string name = key(in);
            defaults->removeObjectForKey(name);
            model.apply(name, PlistValue());
            break;
        }
        case 4:
            check(defaults->synchronize() == model.save());
            checkFile(path, model.saved);
            break;
        case 5:
            checkAnswers(*defaults, model.set, model.saved);
            break;
        case 6: {
            // Closing saves; what the reopened store answers is what the file holds.
            defaults.reset();
            model.save();
            const Values before = std::move(model.set);
            model.set = model.saved;
            model.memoryOnly.clear();
            defaults = std::make_unique<NSUserDefaults>(path);
            checkAnswers(*defaults, model.set, before);
            break;
        }
        default: {
            // Another writer saves one change; this store sees it at its next save.
            const std::string name = key(in);
            const PlistValue v = value(in, 3);
            NSUserDefaults other(path);
            other.setObject(v, name);
            const bool held = v.isNull() || Model::holds(name, v);
            check(other.synchronize() == held);
            if (v.isNull())
                model.saved.erase(name);
            else if (held)
                model.saved.insert_or_assign(name, v);
            checkFile(path, model.saved);
            break;
        }
        }
    }
    checkAnswers(*defaults, model.set, model.saved);
    return 0;
}
