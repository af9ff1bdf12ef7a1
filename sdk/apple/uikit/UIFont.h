#pragma once

#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/foundation/NSObject.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Font names only: nothing is rendered. The installed families are what the
// host declares (none until it does); the system font is always there.
class UIFont : public NSObject {
public:
    UIFont(std::string fontName, std::string familyName, CGFloat pointSize)
        : fontName_(std::move(fontName)), familyName_(std::move(familyName)), pointSize_(pointSize)
    {
    }

    static std::shared_ptr<UIFont> systemFontOfSize(CGFloat size);
    // Null for a name no installed family holds.
    static std::shared_ptr<UIFont> fontWithName(const std::string& name, CGFloat size);
    static std::vector<std::string> familyNames();
    static std::vector<std::string> fontNamesForFamilyName(const std::string& family);

    using Family = std::pair<std::string, std::vector<std::string>>;
    static void hostSetInstalledFamilies(std::vector<Family> families);

    const std::string& fontName() const { return fontName_; }
    const std::string& familyName() const { return familyName_; }
    CGFloat pointSize() const { return pointSize_; }

private:
    std::string fontName_;
    std::string familyName_;
    CGFloat pointSize_;
};

// NSString's sizeWithAttributes: with the font. Headless: every character is
// 0.55 em wide and a line 1.2 em tall, so sizes are fixed and scale with the font.
CGSize UIStringSizeWithFont(const std::string& text, const UIFont& font);
