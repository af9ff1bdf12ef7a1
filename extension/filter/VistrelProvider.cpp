/*
 * Registers an entry function during static initialization; when run, it hands the kit's control a
 * provider that lists one filter name and makes a new filter per matching request.
 */
#include "extension/filter/VistrelProvider.h"

#include <cstring>

#include "extension/filter/VistrelVideoFilter.h"

void VistrelProvider::setExtensionControl(rtckit::ExtensionControl* control)
{
    control_ = control;
    if (control != nullptr)
        control->log(1, "vistrel: sdk setExtensionControl for provider");
}

void VistrelProvider::enumerateExtensions(rtckit::ExtensionInfo* list, int32_t& count)
{
    // Room for one entry is the caller's; a list without room gets the count only.
    if (list != nullptr && count >= 1)
        list[0] = {1, kFilterName};
    // In and out: read above as the list's capacity, then overwritten, so a null list or a
    // capacity of 0 still yields 1.
    count = 1;
}

rtckit::RefPtr<rtckit::VideoFilter> VistrelProvider::createVideoFilter(const char* name)
{
    // The null test must come first, since strcmp cannot take null; the match is exact and
    // case-sensitive.
    if (name == nullptr || std::strcmp(name, kFilterName) != 0)
        return nullptr;
    return rtckit::RefPtr<rtckit::VideoFilter>(new VistrelVideoFilter);
}

void VistrelProviderEntry()
{
    rtckit::ExtensionControl* control = getPellionExtensionControl();
    declareProviderVersion(VistrelProvider::kProviderName, rtckit::ProviderVersion{1, 0, 0});
    // Without a control the version is still declared, but no provider is made.
    if (control == nullptr)
        return;
    const rtckit::RefPtr<rtckit::ExtensionProvider> provider(new VistrelProvider);
    control->registerProvider(VistrelProvider::kProviderName, provider);
}

namespace
{
// Runs once, when the library is loaded.
const int32_t s_Registered = registerProviderEntry(VistrelProvider::kProviderName, VistrelProviderEntry);
}  // namespace
