/*
 * Answers the preferred languages from a list set by the host or, without one, from environment
 * variables. The host's list is shared under a mutex and copied out to callers. The environment is
 * read afresh on each call, so nothing from it is cached.
 */
#include "sdk/apple/foundation/NSLocale.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

namespace {

std::mutex languagesMutex;
std::optional<std::vector<std::string>>& hostLanguages()
{
    // The optional tells "no list set" from a list, and reset() returns to that state.
    static auto* languages = new std::optional<std::vector<std::string>>;
    return *languages;
}

// "de_DE.UTF-8@euro" -> "de-DE"; "" for the C locale.
std::string languageTag(std::string posix)
{
    // The cut comes before the test, so "C.UTF-8" counts as "C". With neither mark present,
    // find_first_of gives npos and the whole name stays.
    posix = posix.substr(0, posix.find_first_of(".@"));
    if (posix.empty() || posix == "C" || posix == "POSIX")
        return {};
    for (char& c : posix)
        if (c == '_')
            c = '-';
    return posix;
}

std::vector<std::string> environmentLanguages()
{
    std::vector<std::string> languages;
    // LANGUAGE is a colon-separated list of preferences.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::stringstream entries(list);
        // "de:en_GB" gives "de" and "en-GB"; empty entries and the C locale are dropped.
        for (std::string entry; std::getline(entries, entry, ':');)
            if (std::string tag = languageTag(entry); !tag.empty())
                languages.push_back(tag);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The order is the precedence: the first variable to yield a tag ends the search, and none
        // is used when LANGUAGE gave one.
        if (!languages.empty())
            break;
        if (const char* value = std::getenv(name); value && *value)
            if (std::string tag = languageTag(value); !tag.empty())
                languages.push_back(tag);
    }
    if (languages.empty())
        languages.push_back("en");
    return languages;
}

} // namespace

std::vector<std::string> NSLocale::preferredLanguages()
{
    {
        std::lock_guard lock(languagesMutex);
        if (hostLanguages())
            return *hostLanguages();
    }
    return environmentLanguages();
}

void NSLocale::setPreferredLanguages(std::vector<std::string> languages)
{
    std::lock_guard lock(languagesMutex);
    // The list is never empty (callers take its first entry): no list means the environment's.
    if (languages.empty())
        hostLanguages().reset();
    else
        hostLanguages() = std::move(languages);
}
