/*
 * Reads version text from left to right, each step handing on a pointer to the first unread
 * character, or null once a mismatch has been logged. Text left after a complete version is no
 * error, so the caller must check where the returned pointer stands. Versions are ordered field by
 * field, from major down to revision.
 */
#include "core/utilities/EngineVersion.h"

#include <algorithm>
#include <initializer_list>

#include "core/log/Log.h"

namespace
{
    const char* Fail(const char* expected, char got)
    {
        LogFormat(kLogError, "Invalid version provided - %s or end of string expected, got %c", expected, got);
        return nullptr;
    }

    bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // A run of digits; the end of the text reads as 0.
    const char* ParseNumber(const char* p, int32_t& out)
    {
        // Leaves out alone, so the field keeps the 0 that ParseVersion set beforehand.
        if (*p == '\0')
            return p;
        if (!IsDigit(*p))
            return Fail("number digit(0 - 9)", *p);
        // Held at the largest field value: wrapped, a huge version would order below small ones.
        int64_t value = 0;
        for (; IsDigit(*p); ++p)
            value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
        out = static_cast<int32_t>(value);
        return p;
    }

    int32_t ReleaseTypeOf(char c)
    {
        // Setting bit 0x20 turns an ASCII capital into its small letter: 'F' 0x46 becomes 'f'
        // 0x66.
        switch (c | 0x20)
        {
            case 'a': return 0;
            case 'b': return 1;
            case 'f': return 2;
            case 'p': return 3;
            case 'x': return 4;
            default: return -1;
        }
    }
}

const char* ParseVersion(EngineVersion& version, const char* text)
{
    version = EngineVersion{ 0, 0, 0, 0, 0 };
    const char* p = ParseNumber(text, version.major);
    for (int32_t* field : { &version.minor, &version.patch })
    {
        if (p == nullptr || *p == '\0')
            break;
        // A release letter is accepted only after all three numbers: 1.2.3b4 gives 1, 2, 3, 1, 4,
        // while 1.2b4 stops here at the b.
        if (*p != '.')
            return Fail("separator (.)", *p);
        p = ParseNumber(p + 1, *field);
    }
    if (p == nullptr)
        return nullptr;
    if (*p == '\0')
    {
        version.releaseType = 2;
        return p;
    }
    const int32_t releaseType = ReleaseTypeOf(*p);
    if (releaseType < 0)
        return Fail("release type(a|b|f|p|x)", *p);
    version.releaseType = releaseType;
    // The x stays unread and the revision 0, so what follows is left to the caller.
    if (releaseType == 4)
        return p;
    return ParseNumber(p + 1, version.revision);
}

bool IsVersionLess(const EngineVersion& a, const EngineVersion& b)
{
    const int32_t left[] = { a.major, a.minor, a.patch, a.releaseType, a.revision };
    const int32_t right[] = { b.major, b.minor, b.patch, b.releaseType, b.revision };
    for (int i = 0; i < 5; ++i)
    {
        // The first difference decides: 1.0.0b9 is less than 1.0.0f1 because type 1 comes before
        // 2, and the revisions are not reached.
        if (left[i] != right[i])
            return left[i] < right[i];
    }
    return false;
}

const char* GetEngineBuildVersion()
{
    return "1.0.0f1";
}

const char* GetEngineSourceRevision()
{
    return "000000000000";
}
