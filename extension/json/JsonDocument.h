#pragma once
// One owned cJSON tree with typed member access: every JSON text the extension
// reads from a property or an engine message, and every command or event it
// builds. Members are looked up ignoring letter case, the first match wins.

#include <cstddef>
#include <cstdint>
#include <string>

struct cJSON;

class JsonDocument
{
public:
    // Texts are commands and answers of a few hundred bytes; a parsed tree
    // costs some 30 to 40 times its text, so a longer text is not parsed.
    static constexpr size_t kMaxTextBytes = 1024 * 1024;

    JsonDocument() = default;
    explicit JsonDocument(const char* text) { parse(text); }
    explicit JsonDocument(const std::string& text) { parse(text.c_str()); }
    ~JsonDocument() { reset(); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Without text, or a text that does not parse or is longer than kMaxTextBytes, the document is left empty.
    void parse(const char* text);
    void reset() { adopt(nullptr); }
    void adopt(cJSON* item);
    void makeObject();
    void makeArray();
    // Hands the root over; the document is left empty.
    cJSON* detach();
    cJSON* root() const { return root_; }

    bool hasMember(const char* name) const;
    int32_t getInt(const char* name, int32_t fallback) const;
    double getDouble(const char* name, double fallback) const;
    // Only JSON true and false count; anything else gives the fallback.
    bool getBool(const char* name, bool fallback) const;
    // True for a string member; `out` keeps its value when the string has no text.
    bool getString(const char* name, std::string& out) const;

    void setInt(const char* name, int32_t value);
    void setUnsigned(const char* name, uint32_t value) { setDouble(name, double(value)); }
    void setDouble(const char* name, double value);
    void setBool(const char* name, bool value);
    // Without text an existing member is deleted.
    void setString(const char* name, const char* text);
    void setString(const char* name, const std::string& text) { setString(name, text.c_str()); }
    // Adds or replaces the member with a deep copy of `item` (another document's root).
    void setObject(const char* name, const cJSON* item);

    bool appendInt(int64_t value);
    // Takes `item` over.
    bool appendItem(cJSON* item);

    // Empty without a root; a string root gives its own text; else compact JSON.
    std::string print() const;

private:
    cJSON* member(const char* name) const;
    void setMember(const char* name, cJSON* item);

    cJSON* root_ = nullptr;
};
