/*
 * Declares a player's progress on achievements and the descriptions that go with them, joined only
 * by equal identifiers. A game loads either through static calls answered by a handler, and
 * reports progress with achievements it builds itself. The functions starting with "host" script
 * what the service will answer and read back what was reported.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSError.h"

class GKAchievement;
class GKAchievementDescription;
struct GKPlayerPhoto;
using GKAchievementPtr = std::shared_ptr<GKAchievement>;
using GKAchievementDescriptionPtr = std::shared_ptr<GKAchievementDescription>;

// The local player's progress on one achievement.
class GKAchievement : public NSObject {
public:
    // The defaults describe an achievement with no progress, dated at the 1970 epoch until a
    // report gives it a real date in the service.
    explicit GKAchievement(std::string identifier, double percentComplete = 0,
                           NSDate lastReportedDate = NSDate::dateWithTimeIntervalSince1970(0));

    const std::string& identifier() const { return identifier_; }
    double percentComplete() const { return percentComplete_; }
    // Changes this object alone; the service learns of it through reportAchievements. The value is
    // stored unclamped.
    void setPercentComplete(double percent) { percentComplete_ = percent; }
    // Reaching 100 completes it: 99.9 does not, and anything above 100 still does.
    bool isCompleted() const { return percentComplete_ >= 100; }
    bool showsCompletionBanner() const { return showsCompletionBanner_; }
    void setShowsCompletionBanner(bool shows) { showsCompletionBanner_ = shows; }
    // The same for every achievement; the flag that varies is on GKAchievementDescription.
    bool isHidden() const { return false; }
    NSDate lastReportedDate() const { return lastReportedDate_; }

    using LoadHandler = std::function<void(std::vector<GKAchievementPtr>, NSErrorPtr)>;
    using ErrorHandler = std::function<void(NSErrorPtr)>;
    static void loadAchievementsWithCompletionHandler(LoadHandler handler);
    // The service keeps a copy of each achievement's progress: the highest
    // percent reported, dated by its last report.
    static void reportAchievements(const std::vector<GKAchievementPtr>& achievements, ErrorHandler handler);
    // Clears the service's progress only; objects the game already holds keep their percent.
    static void resetAchievementsWithCompletionHandler(ErrorHandler handler);

    // Replaces the kept progress and empties the log behind hostReported, giving a fresh start.
    // Null entries are dropped.
    static void hostSetAchievements(const std::vector<GKAchievementPtr>& achievements);
    // Every report so far, oldest first: identifier and percent.
    static std::vector<std::pair<std::string, double>> hostReported();

private:
    std::string identifier_;
    double percentComplete_;
    // Stays with this object: a report carries only identifier and percent, and loaded copies
    // start with false.
    bool showsCompletionBanner_ = false;
    NSDate lastReportedDate_;
};

// The fixed texts and points of one achievement, set at construction, plus an image that the host
// may script.
class GKAchievementDescription : public NSObject {
public:
    GKAchievementDescription(std::string identifier, std::string title, std::string achievedDescription,
                             std::string unachievedDescription, bool hidden, int32_t maximumPoints);

    const std::string& identifier() const { return identifier_; }
    const std::string& title() const { return title_; }
    const std::string& achievedDescription() const { return achievedDescription_; }
    const std::string& unachievedDescription() const { return unachievedDescription_; }
    bool isHidden() const { return hidden_; }
    int32_t maximumPoints() const { return maximumPoints_; }

    using LoadHandler = std::function<void(std::vector<GKAchievementDescriptionPtr>, NSErrorPtr)>;
    static void loadAchievementDescriptionsWithCompletionHandler(LoadHandler handler);
    using ImageHandler = std::function<void(std::shared_ptr<GKPlayerPhoto>, NSErrorPtr)>;
    // Without a scripted image the answer is an error.
    void loadImageWithCompletionHandler(ImageHandler handler);

    // Replaces the whole list, without nulls; the descriptions themselves are shared with the
    // caller.
    static void hostSetDescriptions(const std::vector<GKAchievementDescriptionPtr>& descriptions);
    void hostSetImage(std::shared_ptr<GKPlayerPhoto> image) { image_ = std::move(image); }
    // While held, image answers wait for hostReleaseImage.
    void hostHoldImage();
    void hostReleaseImage();

private:
    std::string identifier_, title_, achievedDescription_, unachievedDescription_;
    bool hidden_;
    int32_t maximumPoints_;
    // Null until the host sets one, and then shared with each answer rather than copied.
    std::shared_ptr<GKPlayerPhoto> image_;
    bool imageHeld_ = false;
    // Fills only while imageHeld_ is true, oldest request first; each entry already carries its
    // image and handler.
    std::vector<std::function<void()>> heldImageAnswers_;
};
