#pragma once

#include <cstdint>
#include <string>

#include "sdk/apple/foundation/CFType.h"

// Font descriptors over the machine's fontconfig: the attributes the player
// reads, matching by family and traits, and the user-interface system font.
using CTFontSymbolicTraits = uint32_t;
constexpr CTFontSymbolicTraits kCTFontItalicTrait = 1u << 0;
constexpr CTFontSymbolicTraits kCTFontBoldTrait = 1u << 1;

struct __CTFontDescriptor : __CFType {
    __CTFontDescriptor() : __CFType(kTypeID) {}
    static constexpr CFTypeID kTypeID = 0xC701;

    // Empty when absent.
    std::string fontName;
    std::string familyName;
    std::string styleName;
    // The font file's path; empty without a file.
    std::string url;
    CTFontSymbolicTraits symbolicTraits = 0;
};
using CTFontDescriptorRef = __CTFontDescriptor*;

// A descriptor asking for a family with traits; nothing is looked up yet.
CTFontDescriptorRef CTFontDescriptorCreateWithFamilyAndTraits(const std::string& familyName, CTFontSymbolicTraits traits);
// The installed font closest to the request whose family is the requested one; null when none is.
CTFontDescriptorRef CTFontDescriptorCreateMatchingFontDescriptor(CTFontDescriptorRef request);
// The installed font of that name (size ignored); null when none.
CTFontDescriptorRef CTFontDescriptorCreateWithNameAndSize(const std::string& name, double size);
// The font the system draws its interface with.
CTFontDescriptorRef CTFontCreateUIFontDescriptorForSystem();
