#pragma once

#include <string>
#include <vector>

class NSLocale {
public:
    // Language tags, most preferred first ("en-US"). Taken from LANGUAGE, LC_ALL,
    // LC_MESSAGES or LANG ("de_DE.UTF-8" -> "de-DE"); "en" when none is set or it is
    // "C"/"POSIX". A host may set the list instead; setting an empty one goes back
    // to the environment's.
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguages(std::vector<std::string> languages);
};
