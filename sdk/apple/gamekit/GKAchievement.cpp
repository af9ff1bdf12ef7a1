/*
 * Simulates the achievement service with one process-wide store guarded by a mutex. Requests are
 * posted to GKService; when an answer runs, it first asks for a failure under the operation's
 * name, and on an error it leaves the store alone and passes the error on. Otherwise it works
 * under the lock, releases it and only then calls the handler, so a handler may use functions that
 * take the same non-recursive mutex. Image requests are separate: they use the description's own
 * monitor and can be held back until the host releases them.
 */
#include "sdk/apple/gamekit/GKAchievement.h"

#include <algorithm>
#include <mutex>

#include "sdk/apple/gamekit/GKPlayer.h"
#include "sdk/apple/gamekit/GKService.h"

namespace {
// Progress and the log of reports are kept apart: a reset clears the progress but leaves the log,
// while hostSetAchievements replaces the one and empties the other.
struct AchievementStore {
    std::mutex mutex;
    std::vector<GKAchievementPtr> achievements;
    std::vector<GKAchievementDescriptionPtr> descriptions;
    std::vector<std::pair<std::string, double>> reported;
};

AchievementStore& store()
{
    static AchievementStore achievements;
    return achievements;
}

// Under the store's mutex. The service keeps the highest percent ever
// reported; the host's own objects are replaced, not changed.
void keepProgress(const std::string& identifier, double percent)
{
    std::vector<GKAchievementPtr>& kept = store().achievements;
    const auto found = std::find_if(kept.begin(), kept.end(),
                                    [&](const GKAchievementPtr& achievement) { return achievement->identifier() == identifier; });
    // With 60 percent kept, a report of 40 leaves 60 but still renews the date. An identifier not
    // seen before is added as reported.
    if (found == kept.end())
        kept.push_back(std::make_shared<GKAchievement>(identifier, percent, NSDate::date()));
    else
        *found = std::make_shared<GKAchievement>(identifier, std::max((*found)->percentComplete(), percent), NSDate::date());
}

NSErrorPtr NoImage() { return NSError::errorWithDomain("GKErrorDomain", 3, "The image could not be loaded."); }
}  // namespace

GKAchievement::GKAchievement(std::string identifier, double percentComplete, NSDate lastReportedDate)
    : identifier_(std::move(identifier)), percentComplete_(percentComplete), lastReportedDate_(lastReportedDate)
{
}

void GKAchievement::loadAchievementsWithCompletionHandler(LoadHandler handler)
{
    GKService::post([handler = GKService::orIgnore(std::move(handler))] {
        if (NSErrorPtr error = GKService::takeFailure("loadAchievements"))
            return handler({}, error);
        // Fresh objects, so a game calling setPercentComplete on a loaded achievement does not
        // alter what the service keeps.
        std::vector<GKAchievementPtr> copies;
        {
            std::lock_guard<std::mutex> lock(store().mutex);
            for (const GKAchievementPtr& achievement : store().achievements)
                copies.push_back(std::make_shared<GKAchievement>(achievement->identifier_, achievement->percentComplete_,
                                                                 achievement->lastReportedDate_));
        }
        handler(copies, nullptr);
    });
}

void GKAchievement::reportAchievements(const std::vector<GKAchievementPtr>& achievements, ErrorHandler handler)
{
    // Identifier and percent are copied at the time of the call, so changing an achievement
    // afterwards does not change the report under way.
    std::vector<std::pair<std::string, double>> reports;
    // A null entry is no achievement to report.
    for (const GKAchievementPtr& achievement : achievements)
        if (achievement)
            reports.emplace_back(achievement->identifier_, achievement->percentComplete_);
    GKService::post([reports, handler = GKService::orIgnore(std::move(handler))] {
        if (NSErrorPtr error = GKService::takeFailure("reportAchievements"))
            return handler(error);
        {
            std::lock_guard<std::mutex> lock(store().mutex);
            // The log takes each report as given, including duplicates and percents lower than the
            // kept one; only keepProgress merges them.
            store().reported.insert(store().reported.end(), reports.begin(), reports.end());
            for (const auto& [identifier, percent] : reports)
                keepProgress(identifier, percent);
        }
        handler(nullptr);
    });
}

void GKAchievement::resetAchievementsWithCompletionHandler(ErrorHandler handler)
{
    GKService::post([handler = GKService::orIgnore(std::move(handler))] {
        if (NSErrorPtr error = GKService::takeFailure("resetAchievements"))
            return handler(error);
        {
            std::lock_guard<std::mutex> lock(store().mutex);
            store().achievements.clear();
        }
        handler(nullptr);
    });
}

void GKAchievement::hostSetAchievements(const std::vector<GKAchievementPtr>& achievements)
{
    std::lock_guard<std::mutex> lock(store().mutex);
    // A null entry is no achievement: loads and reports read every one.
    store().achievements = achievements;
    // Erasing nulls keeps the rule that keepProgress and the load rely on, since both dereference
    // entries unchecked.
    std::erase(store().achievements, nullptr);
    store().reported.clear();
}

std::vector<std::pair<std::string, double>> GKAchievement::hostReported()
{
    std::lock_guard<std::mutex> lock(store().mutex);
    return store().reported;
}

GKAchievementDescription::GKAchievementDescription(std::string identifier, std::string title, std::string achievedDescription,
                                                   std::string unachievedDescription, bool hidden, int32_t maximumPoints)
    : identifier_(std::move(identifier)), title_(std::move(title)), achievedDescription_(std::move(achievedDescription)),
      unachievedDescription_(std::move(unachievedDescription)), hidden_(hidden), maximumPoints_(maximumPoints)
{
}

void GKAchievementDescription::loadAchievementDescriptionsWithCompletionHandler(LoadHandler handler)
{
    GKService::post([handler = GKService::orIgnore(std::move(handler))] {
        if (NSErrorPtr error = GKService::takeFailure("loadAchievementDescriptions"))
            return handler({}, error);
        std::vector<GKAchievementDescriptionPtr> descriptions;
        {
            std::lock_guard<std::mutex> lock(store().mutex);
            // Copies the list but shares the objects, unlike the achievement load, so an image set
            // later by the host is seen through descriptions already loaded.
            descriptions = store().descriptions;
        }
        handler(descriptions, nullptr);
    });
}

void GKAchievementDescription::loadImageWithCompletionHandler(ImageHandler handler)
{
    NSSynchronized lock(monitor());
    // The image is captured when asked for: one set while the answer is held serves later requests
    // only.
    auto answer = [image = image_, handler = GKService::orIgnore(std::move(handler))] { handler(image, image ? nullptr : NoImage()); };
    if (imageHeld_)
        heldImageAnswers_.push_back(std::move(answer));
    else
        GKService::post(std::move(answer));
}

void GKAchievementDescription::hostHoldImage()
{
    NSSynchronized lock(monitor());
    imageHeld_ = true;
}

void GKAchievementDescription::hostReleaseImage()
{
    // The lock covers both the flag and the queue, so no request can join the queue after it has
    // been emptied. Answers are posted in the order they were asked for.
    NSSynchronized lock(monitor());
    imageHeld_ = false;
    for (std::function<void()>& answer : heldImageAnswers_)
        GKService::post(std::move(answer));
    heldImageAnswers_.clear();
}

void GKAchievementDescription::hostSetDescriptions(const std::vector<GKAchievementDescriptionPtr>& descriptions)
{
    std::lock_guard<std::mutex> lock(store().mutex);
    store().descriptions = descriptions;
    std::erase(store().descriptions, nullptr);
}
