#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "api/MessageLog.h"
#include "api/VistrelEngine.h"
#include "api/VistrelEngineDelegate.h"
#include "api/ViewHandleText.h"
#include "core/utilities/FirstThrow.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/MotionSensors.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSThread.h"
#include "sdk/apple/uikit/UIGeometry.h"

// The keys the facade handles for the views it renders for the host, and the
// scene-view bookkeeping. A view is named in JSON by its handle, a positive
// decimal number in a string; the handle is looked up, never taken as an address.

namespace
{
constexpr uint8_t kDisplayIndexCount = 7;
constexpr uint32_t kModeFlags = 1 | 2 | 4;
constexpr uint32_t kBackgroundEffectFlag = 8;
constexpr long long kMaxDimension = 3999;
constexpr int64_t kCreateSceneViewTimeoutNs = 5 * NSEC_PER_SEC;

enum class ViewReference
{
    Missing,  // no string under the key: the message is ignored
    Refused,  // negative, zero, or no live view
    Found,
};

// Reads the view named by `key`; `logFormat` logs the text before the checks when given.
ViewReference ReadViewReference(const PlistValue& message, const char* key, const char* logFormat, std::shared_ptr<UIView>& view)
{
    const PlistValue* text = message.objectForKey(key);
    if (text == nullptr || !text->isString())
        return ViewReference::Missing;
    // The host chooses the text's length: one longer than any handle is logged like a message.
    constexpr size_t kLongestHandleText = 21;
    const std::string& value = text->stringValue();
    if (logFormat != nullptr)
        NSLog(logFormat, (value.size() <= kLongestHandleText ? LoggableText(value) : LoggableMessageText(value)).c_str());
    // A text that is no number names no view, as zero does, and is logged the same way.
    const int64_t handle = ParseViewHandle(value).value_or(0);
    if (handle < 0)
        return ViewReference::Refused;
    view = handle == 0 ? nullptr : UIView::viewForHandle(handle);
    if (view == nullptr)
    {
        NSLog("viewPtrVoid is nil \n");
        return ViewReference::Refused;
    }
    return ViewReference::Found;
}

uint32_t ModeFlag(double mode)
{
    return mode == 0 ? 2 : mode == 1 ? 4 : 1;
}

bool IsTrueBoolean(const PlistValue* value)
{
    return value != nullptr && value->isNumber() && std::string(value->objCType()) == "c" && value->boolValue();
}

int32_t ReadDimension(const PlistValue* value)
{
    if (value == nullptr || !value->isNumber())
        return 0;
    const long long dimension = value->longLongValue();
    return dimension >= 1 && dimension <= kMaxDimension ? int32_t(dimension) : 0;
}

std::string ToJSON(const PlistValue& object)
{
    const NSData data = NSJSONSerialization::dataWithJSONObject(object, 0, nullptr);
    return std::string(data.begin(), data.end());
}

PlistValue Resolution(PlistValue width, PlistValue height)
{
    PlistValue resolution = PlistValue::dictionary();
    resolution.setObject(std::move(width), "width");
    resolution.setObject(std::move(height), "height");
    return resolution;
}

// The facade and the managed logic, which reads a text up to its first NUL,
// read a message the same way: without its NULs.
std::string WithoutNuls(std::string text)
{
    std::erase(text, '\0');
    return text;
}

template<class Views>
auto FindView(Views& views, const UIView* view)
{
    return std::find_if(views.begin(), views.end(), [view](const std::shared_ptr<UIView>& entry) { return entry.get() == view; });
}
}  // namespace

struct VistrelEngine::ViewConfig
{
    int32_t width = 0;
    int32_t height = 0;
    std::string extraInfo;
};

PlistValue VistrelEngine::dictionaryWithJsonString(const std::string& text) const
{
    if (text.empty())
    {
        NSLog("jsonString error =%@ \n", text.c_str());
        return PlistValue();
    }
    const std::string cleaned = WithoutNuls(text);
    const PlistValue parsed = NSJSONSerialization::JSONObjectWithData(NSData(cleaned.begin(), cleaned.end()), 0, nullptr);
    return parsed.isDictionary() ? parsed : PlistValue();
}

int32_t VistrelEngine::sendMsgToVistrel(const std::string& text, const std::string& jsonMessage)
{
    // The managed logic reads the key up to its first NUL: the facade handles that key too.
    const std::string key = text.substr(0, text.find('\0'));
    if (key.empty())
    {
        NSLog("sendMsgToVistrel: a message without a key is refused \n");
        return kRefused;
    }
    return executeZerozaFunc([this, key, jsonMessage = WithoutNuls(jsonMessage)]() -> int32_t {
        if (key == "addSceneView")
            return handleAddSceneView(jsonMessage);
        if (key == "enableSceneVideo")
            return handleEnableSceneVideo(jsonMessage);
        if (key == "removeSceneView")
            return handleRemoveSceneView(jsonMessage);
        if (key == "switchAvatarMode")
        {
            // The switch is the managed logic's: a handler throwing from the flags
            // report must not keep it from there, or the flags and the avatar differ.
            FirstThrow first;
            first.Run([&] { handleSwitchAvatarMode(jsonMessage); });
            first.Run([&] { sendToManaged(key, jsonMessage); });
            first.Rethrow();
            return 0;
        }
        if (key == "mirrorAvatar")
            return handleMirrorAvatar(jsonMessage);
        if (key == "setEncodeParam")
            handleSetEncodeParam(jsonMessage);
        else if (key == "setCameraGyro")
            handleSetCameraGyro(jsonMessage);
        sendToManaged(key, jsonMessage);
        return 0;
    });
}

int32_t VistrelEngine::handleAddSceneView(const std::string& message)
{
    const PlistValue parsed = dictionaryWithJsonString(message);
    NSLog("dicJsonMessage %s", LoggableMessageText(message).c_str());
    if (parsed.isNull())
        return 0;
    std::shared_ptr<UIView> view;
    switch (ReadViewReference(parsed, "view", "viewPtr =%s", view))
    {
    case ViewReference::Missing: return 0;
    case ViewReference::Refused: return kViewReferenceRefused;
    case ViewReference::Found: break;
    }
    ViewConfig config;
    // The flags are stored and reported before the add; only a view it holds keeps them.
    std::optional<uint32_t> storedFlags;
    // The view's flags before they were stored, none when it had none.
    std::optional<uint32_t> flagsBefore;
    const auto restoreFlags = [this, &view, &flagsBefore] {
        if (flagsBefore.has_value())
            viewCapabilityHash_[view->handle()] = *flagsBefore;
        else
            viewCapabilityHash_.erase(view->handle());
    };
    if (const PlistValue* settings = parsed.objectForKey("config"); settings != nullptr && settings->isDictionary())
    {
        config.width = ReadDimension(settings->objectForKey("width"));
        config.height = ReadDimension(settings->objectForKey("height"));
        const PlistValue* extra = settings->objectForKey("extraInfo");
        if (extra != nullptr && extra->isString())
            config.extraInfo = extra->stringValue();
        const PlistValue info = extra == nullptr || extra->isString() ? dictionaryWithJsonString(config.extraInfo) : PlistValue();
        uint32_t flags = 0;
        if (!info.isNull())
        {
            if (const PlistValue* mode = info.objectForKey("avatarMode"); mode != nullptr && mode->isNumber())
                flags |= ModeFlag(mode->doubleValue());
            if (IsTrueBoolean(info.objectForKey("backgroundEffect")))
                flags |= kBackgroundEffectFlag;
        }
        if (const auto [entry, added] = viewCapabilityHash_.try_emplace(view->handle(), flags); !added)
            flagsBefore = std::exchange(entry->second, flags);
        storedFlags = flags;
        try
        {
            refreshViewState();
        }
        catch (...)
        {
            // A handler that throws from the report fails the add whole: the view keeps what it had.
            restoreFlags();
            throw;
        }
    }
    const auto dropStoredFlags = [this, &view, &storedFlags] {
        if (!storedFlags.has_value())
            return;
        viewCapabilityHash_.erase(view->handle());
        refreshViewState();
    };
    const uint64_t admittedBefore = lastAdmission_;
    try
    {
        addSceneView(view);
    }
    catch (...)
    {
        // A host handler threw out of the add, which failed whole: the view keeps the
        // flags it had, also one still held from before an unload, unless an add made
        // from that handler took it in. The caller gets the add's throw, not the report's.
        try
        {
            const auto admission = viewAdmissions_.find(view->handle());
            if (storedFlags.has_value() && (admission == viewAdmissions_.end() || admission->second <= admittedBefore))
            {
                restoreFlags();
                refreshViewState();
            }
        }
        catch (...)
        {
        }
        throw;
    }
    if (const auto admission = viewAdmissions_.find(view->handle()); admission != viewAdmissions_.end())
    {
        runLater([view, config, stay = admission->second](VistrelEngine& self) {
            // A removal asked since this add already went to the managed logic: told of the view
            // after it, the logic would keep a scene view for a view that goes.
            const auto answers = self.removalAnswers_.find(view->handle());
            if (answers != self.removalAnswers_.end() && answers->second.due > answers->second.stale)
                return;
            if (const auto now = self.viewAdmissions_.find(view->handle()); now != self.viewAdmissions_.end() && now->second == stay)
                self.announceSceneView(view, config);
        });
        // An unload answered in the frame that making the display repaints cleared every
        // view's flags: the view added after it keeps those its add brought. Reported
        // after the announcement is on its way: a handler may throw from the report.
        if (storedFlags.has_value() && viewCapabilityHash_.emplace(view->handle(), *storedFlags).second)
            refreshViewState();
    }
    else
        dropStoredFlags();
    return 0;
}

void VistrelEngine::announceSceneView(const std::shared_ptr<UIView>& view, const ViewConfig& config)
{
    const auto position = FindView(views_, view.get());
    if (position == views_.end())
        return;
    const long index = long(position - views_.begin());
    NSLog("displayWidth =%d,displayHeight=%d index=%ld\n", config.width, config.height, index);
    PlistValue announcement = PlistValue::dictionary();
    announcement.setObject(PlistValue(static_cast<unsigned long>(index)), "viewIndex");
    announcement.setObject(PlistValue(std::to_string(view->handle())), "viewAddress");
    announcement.setObject(PlistValue(config.width), "displayWidth");
    announcement.setObject(PlistValue(config.height), "displayHeight");
    announcement.setObject(PlistValue(config.extraInfo), "extraInfo");
    sendToManaged("addSceneView", ToJSON(announcement));
    if (config.width <= 0 || config.height <= 0 || framework() == nullptr)
        return;
    // A view delivering video feeds the encoder: an add sent again keeps it at the encoder's size.
    if (FindView(enableSurfaces_, view.get()) != enableSurfaces_.end() && videoEncodeResolution_.width > 0)
        requestEncodeResolution(view, videoEncodeResolution_);
    else
        framework()->setViewResolution(Resolution(config.width, config.height), view);
}

int32_t VistrelEngine::handleEnableSceneVideo(const std::string& message)
{
    const PlistValue parsed = dictionaryWithJsonString(message);
    if (parsed.isNull())
        return 0;
    NSLog("addSceneView  viewAddr \n");
    std::shared_ptr<UIView> view;
    switch (ReadViewReference(parsed, "view", nullptr, view))
    {
    case ViewReference::Missing: return 0;
    case ViewReference::Refused: return kViewReferenceRefused;
    case ViewReference::Found: break;
    }
    const PlistValue* enable = parsed.objectForKey("enable");
    if (enable == nullptr || !enable->isNumber())
        return 0;
    // Read as a real: a whole number past the signed range would read as negative.
    if (enable->doubleValue() < 1)
    {
        enableVideoFrame(view, false);
        return 0;
    }
    // The player may render a view the facade never got or already let go of: it is not resized for the host.
    if (FindView(views_, view.get()) == views_.end())
        return kViewReferenceRefused;
    VideoRequests& requests = videoRequests_[view->handle()];
    const uint64_t request = ++requests.latest;
    ++requests.waiting;
    requestEncodeResolution(view, videoEncodeResolution_);
    runLater([view, request](VistrelEngine& self) {
        if (!self.takeVideoRequest(view->handle(), request) || self.applyVideoFrame(view, true) != 0)
            return;
        // "setEncodeParam" resizes enabled views only, and the view's announcement may
        // have given it its own size meanwhile: it renders at the encoder's size now.
        self.requestEncodeResolution(view, self.videoEncodeResolution_);
    });
    return 0;
}

bool VistrelEngine::takeVideoRequest(int64_t handle, uint64_t request)
{
    const auto entry = videoRequests_.find(handle);
    if (entry == videoRequests_.end())
        return false;
    const bool latest = entry->second.latest == request;
    if (--entry->second.waiting == 0)
        videoRequests_.erase(entry);
    return latest;
}

void VistrelEngine::requestEncodeResolution(const std::shared_ptr<UIView>& view, CGSize encode)
{
    if (encode.width > 0 && encode.height > 0 && framework() != nullptr)
        framework()->setViewResolution(Resolution(double(encode.width), double(encode.height)), view);
}

int32_t VistrelEngine::handleRemoveSceneView(const std::string& message)
{
    const PlistValue parsed = dictionaryWithJsonString(message);
    if (parsed.isNull())
        return 0;
    std::shared_ptr<UIView> view;
    switch (ReadViewReference(parsed, "view", nullptr, view))
    {
    case ViewReference::Missing: return 0;
    case ViewReference::Refused: return kViewReferenceRefused;
    case ViewReference::Found: break;
    }
    removeSceneView(view);
    return 0;
}

void VistrelEngine::handleSwitchAvatarMode(const std::string& message)
{
    const PlistValue parsed = dictionaryWithJsonString(message);
    if (parsed.isNull())
        return;
    const PlistValue* address = parsed.objectForKey("viewAddress");
    const PlistValue* mode = parsed.objectForKey("mode");
    if (address == nullptr || !address->isString() || mode == nullptr || !mode->isNumber())
        return;
    const std::optional<int64_t> handle = ParseViewHandle(address->stringValue());
    if (auto entry = handle.has_value() ? viewCapabilityHash_.find(*handle) : viewCapabilityHash_.end(); entry != viewCapabilityHash_.end())
        entry->second = (entry->second & ~kModeFlags) | ModeFlag(mode->doubleValue());
    refreshViewState();
}

int32_t VistrelEngine::handleMirrorAvatar(const std::string& message)
{
    const PlistValue parsed = dictionaryWithJsonString(message);
    if (parsed.isNull())
        return 0;
    if (const PlistValue* enable = parsed.objectForKey("enable"); enable != nullptr && enable->isNumber())
        PellionVistrel::getInstance().setMirrorDisplay(enable->boolValue());
    return 0;
}

void VistrelEngine::handleSetEncodeParam(const std::string& message)
{
    const PlistValue parsed = dictionaryWithJsonString(message);
    if (parsed.isNull())
        return;
    const PlistValue* width = parsed.objectForKey("width");
    const PlistValue* height = parsed.objectForKey("height");
    if (width == nullptr || !width->isNumber() || height == nullptr || !height->isNumber())
        return;
    // A peer's size no view may be configured with is refused, as in a view's
    // config: the encode size and the enabled views' sizes stay.
    const int32_t encodeWidth = ReadDimension(width), encodeHeight = ReadDimension(height);
    if (encodeWidth == 0 || encodeHeight == 0)
        return;
    videoEncodeResolution_ = {double(encodeWidth), double(encodeHeight)};
    if (framework() == nullptr)
        return;
    for (const std::shared_ptr<UIView>& view : enableSurfaces_)
        framework()->setViewResolution(Resolution(*width, *height), view);
}

void VistrelEngine::handleSetCameraGyro(const std::string& message)
{
    const PlistValue parsed = dictionaryWithJsonString(message);
    if (parsed.isNull())
        return;
    if (const PlistValue* state = parsed.objectForKey("state"); state != nullptr && state->isString())
        SetGyroEnabled(state->stringValue() == "on");
}

std::shared_ptr<UIView> VistrelEngine::createSceneView(const CGRect& frame)
{
    // Read once: on another thread than main, the player's unload may clear it meanwhile.
    PellionVistrel* const player = framework();
    if (player == nullptr || CGRectIsEmpty(frame))
        return nullptr;
    // The host's numbers: one that is no place on screen would become the main view's frame.
    if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) || !std::isfinite(frame.size.width) ||
        !std::isfinite(frame.size.height))
    {
        NSLog("createSceneView: a frame that is not finite is refused \n");
        return nullptr;
    }
    std::shared_ptr<UIView> view;
    if (NSThread::isMainThread())
    {
        if (!player->canAddNewRenderView())
            return nullptr;
        ZerozaAppController* controller = player->appController();
        if (player->isMainRenderViewAvailable() && controller != nullptr && controller->zerozaView() != nullptr)
        {
            const std::shared_ptr<ZerozaView> main = controller->zerozaView();
            main->setFrame(frame);
            main->boundsUpdated();
            main->layoutIfNeeded();
            view = main;
        }
        else
            view = std::make_shared<ZerozaView>(frame);
        NSLog("isMainThread \n ");
    }
    else
    {
        // Each request has its own completion, so an answer that comes after
        // its caller gave up can never satisfy a later caller.
        struct Request
        {
            dispatch_semaphore_t done = dispatch_semaphore_create(0);
            std::shared_ptr<UIView> view;
        };
        const auto request = std::make_shared<Request>();
        // The free display slots change on main: they are asked about there.
        std::weak_ptr<NSObject> weakSelf = weak_from_this();
        dispatch_async(dispatch_get_main_queue(), [request, frame, weakSelf] {
            const auto self = weakSelf.lock();
            PellionVistrel* const mainPlayer = self != nullptr ? static_cast<VistrelEngine&>(*self).framework() : nullptr;
            if (mainPlayer != nullptr && mainPlayer->canAddNewRenderView())
            {
                request->view = std::make_shared<ZerozaView>(frame);
                NSLog("MainThread  in\n ");
            }
            dispatch_semaphore_signal(request->done);
        });
        if (dispatch_semaphore_wait(request->done, dispatch_time(DISPATCH_TIME_NOW, kCreateSceneViewTimeoutNs)) != 0)
            return nullptr;
        view = request->view;
        if (view == nullptr)
            return nullptr;
    }
    NSLog("createSceneView frame CGRect=%@  \n", NSStringFromCGRect(frame).c_str());
    return view;
}

int32_t VistrelEngine::addSceneView(const std::shared_ptr<UIView>& view)
{
    return executeZerozaFunc([this, view]() -> int32_t {
        if (view == nullptr || refusingAdds_)
            return kRefused;
        // After an unload a view whose removal is unanswered still stands in its
        // place with its index free: added again, it takes that place anew.
        const auto held = FindView(views_, view.get());
        const int32_t place = held != views_.end() ? int32_t(held - views_.begin()) : -1;
        // Taken as it is tested: a host thread taking an index in between would hold it too.
        const uint8_t placeBit = place != -1 ? uint8_t(1u << place) : 0;
        if (place != -1 && (displayIdxBitmap_.fetch_or(placeBit) & placeBit) != 0)
        {
            // Its removal unanswered: the managed logic hears of this add after it,
            // so the answers due leave the view where it is.
            // One the last unload took the index from finds it another taker's.
            const auto answers = removalAnswers_.find(view->handle());
            if (answers == removalAnswers_.end() || answers->second.stale == answers->second.due || !admittedSinceUnload(view->handle()))
                return kRefused;
            answers->second.stale = answers->second.due;
            return 0;
        }
        NSLog("addSceneView change view \n");
        int32_t index = place;
        if (index == -1 && (index = getDisplayIdx()) == -1)
            return kRefused;
        // Marked before the display is made: the frame that repaints may bring an
        // answer to a removal asked before this add, which must leave the view.
        const auto markAnswersDueStale = [this, &view]() -> uint32_t {
            const auto answers = removalAnswers_.find(view->handle());
            return answers != removalAnswers_.end() ? std::exchange(answers->second.stale, answers->second.due) : 0;
        };
        const uint32_t staleBefore = markAnswersDueStale();
        // A refused add gives back the index it took and leaves the answers due as they were.
        const auto giveBack = [this, &view, index, staleBefore] {
            updateDisplayIdx(index);
            if (const auto answers = removalAnswers_.find(view->handle()); answers != removalAnswers_.end())
                answers->second.stale = std::min(answers->second.stale, staleBefore);
        };
        // An unload answered in the frame that making the display repaints lets go of
        // every display, this one's too, and asks this view's removal: asked before
        // this add, it leaves the view.
        if (framework() != nullptr)
        {
            try
            {
                uint64_t cleanups = 0;
                do
                {
                    cleanups = displayCleanups_;
                    framework()->addRenderView(view);
                    if (cleanups != displayCleanups_)
                        markAnswersDueStale();
                } while (cleanups != displayCleanups_ && framework() != nullptr);
            }
            catch (...)
            {
                // A host handler threw in that frame: the add fails whole, its display made goes too.
                if (framework() != nullptr)
                    framework()->removeRenderView(view);
                giveBack();
                throw;
            }
        }
        // The display manager keeps one of its seven slots for the main view, so
        // a host view can get a facade index and still no display connection; after
        // a quit there is no manager, and none is made to ask.
        const DisplayManager* const manager = DisplayManager::Existing();
        if (manager == nullptr || !manager->displayAvailable(view.get()))
        {
            NSLog("addSceneView no display for view, index %d released \n", index);
            giveBack();
            return kRefused;
        }
        NSLog("displayIndex =%d ,views.count=%d", index, int(views_.size()));
        bool flagsDisplaced = false;
        if (index < int32_t(views_.size()))
        {
            const std::shared_ptr<UIView> displaced = std::exchange(views_[size_t(index)], view);
            viewAdmissions_.erase(displaced->handle());
            // Held no more, it holds no flags either: its removal answer, if one comes, finds it gone.
            flagsDisplaced = displaced != view && viewCapabilityHash_.erase(displaced->handle()) != 0;
            // An enable it was asked before the unload is not made for whatever view stands here now.
            if (const auto waiting = videoRequests_.find(displaced->handle()); waiting != videoRequests_.end())
                ++waiting->second.latest;
            {
                // After an unload a view whose removal is unanswered may stand here:
                // the facade holds it no more, so it delivers no video either.
                std::unique_lock lock(enableSurfacesMutex_);
                if (const auto entry = FindView(enableSurfaces_, displaced.get()); entry != enableSurfaces_.end())
                {
                    enableSurfaces_.erase(entry);
                    waitForFramesWithHost(lock, displaced.get());
                }
            }
            NSLog("displayIndex =%d ,viewArray.count=%ld,view=%lld", index, long(views_.size()), (long long)view->handle());
        }
        else
        {
            // A place below the index whose index another holds (a host taking indices by
            // hand) is held by a placeholder: the view lands in the first free one, taken as
            // it is tested, or at its own index, and so shares none.
            while (views_.size() < size_t(index))
            {
                const uint8_t bit = uint8_t(1u << views_.size());
                if ((displayIdxBitmap_.fetch_or(bit) & bit) == 0)
                    break;
                views_.push_back(ZerozaView::placeholderFromMainScreen());
            }
            views_.push_back(view);
            NSLog("addSceneView displayIndex =%d ,viewArray.count=%ld,view=%lld", index, long(views_.size()),
                  (long long)view->handle());
        }
        // Making the display repaints the player, and that frame's events (the end of
        // an unload, an answer freeing a place) may have changed the indices and the
        // places: the view holds the index of the place it takes, and that one only.
        const int32_t position = int32_t(FindView(views_, view.get()) - views_.begin());
        if (position != index)
            updateDisplayIdx(index);
        displayIdxBitmap_.fetch_or(uint8_t(1u << position));
        viewAdmissions_[view->handle()] = ++lastAdmission_;
        NSLog("views.count=%lu \n", (unsigned long)views_.size());
        // Reported once the add is whole: a handler may throw from the report.
        if (flagsDisplaced)
            refreshViewState();
        return 0;
    });
}

int32_t VistrelEngine::removeSceneView(const std::shared_ptr<UIView>& view)
{
    return executeZerozaFunc([this, view]() -> int32_t {
        const auto position = FindView(views_, view.get());
        if (position == views_.end())
            return kRefused;
        askRemoval(view, long(position - views_.begin()));
        return 0;
    });
}

void VistrelEngine::askRemoval(const std::shared_ptr<UIView>& view, long index)
{
    NSLog("removeRenderView  in\n");
    if (removalsAskedInUnload_ != nullptr)
        removalsAskedInUnload_->push_back(view->handle());
    PlistValue request = PlistValue::dictionary();
    request.setObject(PlistValue(index), "viewIndex");
    request.setObject(PlistValue(std::to_string(view->handle())), "viewAddress");
    NSLog("removeSceneView  in\n");
    // Dropped before the request: a host adding the view again from the answer keeps its new flags.
    if (const auto flags = viewCapabilityHash_.find(view->handle()); flags != viewCapabilityHash_.end())
    {
        const uint32_t dropped = flags->second;
        viewCapabilityHash_.erase(flags);
        try
        {
            refreshViewState();
        }
        catch (...)
        {
            // A handler that throws from the report fails the removal whole: the view stays with its flags.
            viewCapabilityHash_.emplace(view->handle(), dropped);
            throw;
        }
    }
    // A request no sender takes is dropped and no answer to it will ever come:
    // nothing of the managed side holds the view, so it goes at once.
    if (FrameworkLibAPI::sharedInstance().msgSender() == nullptr)
    {
        NSLog("removeSceneView: no managed logic hears the request, the view goes at once \n");
        letViewGo(view);
        return;
    }
    // Counted first: the answer may come before the send returns.
    ++removalAnswers_[view->handle()].due;
    sendToManaged("removeSceneView", ToJSON(request));
    NSLog("removeRenderView \n");
}

void VistrelEngine::handleRemoveSceneViewResp(const std::string& message)
{
    NSErrorPtr error;
    const PlistValue parsed =
        NSJSONSerialization::JSONObjectWithData(NSData(message.begin(), message.end()), NSJSONReadingMutableContainers, &error);
    if (!parsed.isDictionary())
    {
        NSLog("fail\xEF\xBC\x9A%s", LoggableMessageText(message).c_str());
        return;
    }
    NSLog("sucess\xEF\xBC\x9A%s", LoggableMessageText(message).c_str());
    std::shared_ptr<UIView> view;
    if (ReadViewReference(parsed, "viewAddress", nullptr, view) != ViewReference::Found || takeRemovalAnswer(view->handle()))
        return;
    letViewGo(view);
}

void VistrelEngine::letViewGo(const std::shared_ptr<UIView>& view)
{
    const auto position = FindView(views_, view.get());
    const bool found = position != views_.end();
    const long index = found ? long(position - views_.begin()) : -1;
    if (found && position + 1 != views_.end())
    {
        *position = ZerozaView::placeholderFromMainScreen();
        NSLog("removeSceneView view index =%ld ,viewCounts = %ld,new fakeview=%lld \n", index, long(views_.size()),
              (long long)(*position)->handle());
    }
    else
    {
        if (found)
            views_.erase(position);
        NSLog("removeObject view =%lld \n", (long long)view->handle());
    }
    // One the last unload took the index from, or a placeholder, holds none to give back: it may be another's now.
    const bool holdsIndex = found && admittedSinceUnload(view->handle());
    viewAdmissions_.erase(view->handle());
    // An enable still waiting was asked of the view that goes, not of the one the host may add again.
    if (const auto waiting = videoRequests_.find(view->handle()); waiting != videoRequests_.end())
        ++waiting->second.latest;
    {
        // A removed view delivers no video: the others' frames report "disableVideo" again.
        std::unique_lock lock(enableSurfacesMutex_);
        if (const auto entry = FindView(enableSurfaces_, view.get()); entry != enableSurfaces_.end())
            enableSurfaces_.erase(entry);
        waitForFramesWithHost(lock, view.get());
    }
    if (framework() != nullptr)
        framework()->removeRenderView(view);
    if (holdsIndex)
        updateDisplayIdx(int32_t(index));
    // Flags sent with the view while this answer was on its way go with the view.
    if (found && viewCapabilityHash_.erase(view->handle()) != 0)
        refreshViewState();
}

bool VistrelEngine::admittedSinceUnload(int64_t handle) const
{
    const auto admission = viewAdmissions_.find(handle);
    return admission != viewAdmissions_.end() && admission->second > unloadedAtAdmission_;
}

bool VistrelEngine::takeRemovalAnswer(int64_t handle)
{
    const auto entry = removalAnswers_.find(handle);
    if (entry == removalAnswers_.end())
        return false;
    RemovalAnswers& answers = entry->second;
    const bool stale = answers.stale > 0;
    if (stale)
        --answers.stale;
    if (--answers.due == 0)
        removalAnswers_.erase(entry);
    return stale;
}

// The removals are only requested here; their answers shrink the view list.
// The indices and flags are reset even with no view left, because a destroy
// empties the list before the unload that sends this answer. Everything is let
// go before the removals are asked for: a host adding a view from an answer to
// one of them keeps that view's display, index and flags.
void VistrelEngine::handleUnloadSceneResp()
{
    const std::vector<std::shared_ptr<UIView>> unloaded = views_;
    if (!unloaded.empty() && framework() != nullptr)
    {
        framework()->cleanupRenderViews();
        ++displayCleanups_;
    }
    viewCapabilityHash_.clear();
    displayIdxBitmap_.store(0);
    unloadedAtAdmission_ = lastAdmission_;
    // Told first, as the unload took the flags away; a handler throwing from it
    // must not leave the views their displays went from held: it goes on once
    // their removals are asked.
    FirstThrow first;
    first.Run([this] { refreshViewState(); });
    // The answer to one removal may reach the host before the next is asked: a view
    // it adds again from that answer came after the unload and keeps its add.
    const uint64_t unloadedAt = lastAdmission_;
    // A view the host's add took the place of meanwhile is held no more, but the
    // managed logic still holds it unless a removal asked before the unload is due.
    std::vector<bool> askedBefore;
    for (const std::shared_ptr<UIView>& view : unloaded)
        askedBefore.push_back(removalAnswers_.contains(view->handle()));
    // A host's own removal of a view asked meanwhile, answered or not, stands for the unload's.
    std::vector<int64_t> askedMeanwhile;
    // Put back on every way out: a host handler may throw from an answer. An
    // unload run from an answer to this one's removals asked them meanwhile too.
    struct Restore
    {
        std::vector<int64_t>*& slot;
        std::vector<int64_t>* const outer;
        ~Restore()
        {
            if (outer != nullptr)
                outer->insert(outer->end(), slot->begin(), slot->end());
            slot = outer;
        }
    } const restore{removalsAskedInUnload_, std::exchange(removalsAskedInUnload_, &askedMeanwhile)};
    for (size_t place = 0; place < unloaded.size(); ++place)
    {
        const std::shared_ptr<UIView>& view = unloaded[place];
        if (const auto admission = viewAdmissions_.find(view->handle()); admission != viewAdmissions_.end() && admission->second > unloadedAt)
            continue;
        if (std::find(askedMeanwhile.begin(), askedMeanwhile.end(), view->handle()) != askedMeanwhile.end())
            continue;
        // A handler throwing from one's answer must not leave the views after it held, unasked.
        first.Run([&] {
            if (FindView(views_, view.get()) != views_.end())
                removeSceneView(view);
            else if (!askedBefore[place])
                askRemoval(view, long(place));
        });
    }
    first.Rethrow();
}

int32_t VistrelEngine::enableVideoFrame(const std::shared_ptr<UIView>& view, bool enable)
{
    NSLog("enableVideoFrame  =%d \n", int(enable));
    return executeZerozaFunc([this, view, enable]() -> int32_t {
        if (view == nullptr)
            return kRefused;
        // The host's own call is its last word: an enable still on its way stops.
        if (const auto waiting = videoRequests_.find(view->handle()); waiting != videoRequests_.end())
            ++waiting->second.latest;
        return applyVideoFrame(view, enable);
    });
}

int32_t VistrelEngine::applyVideoFrame(const std::shared_ptr<UIView>& view, bool enable)
{
    if (FindView(views_, view.get()) == views_.end())
        return kRefused;
    std::unique_lock lock(enableSurfacesMutex_);
    const auto entry = FindView(enableSurfaces_, view.get());
    if (enable && entry == enableSurfaces_.end())
    {
        enableSurfaces_.push_back(view);
        // A "disableVideo" another thread hands the host now was told before this enable: none is the host's after it.
        if (enableSurfaces_.size() == 1)
            waitForFramesMatching(lock, [](const FrameWithHost& frame) { return frame.view == nullptr; });
    }
    else if (!enable && entry != enableSurfaces_.end())
        enableSurfaces_.erase(entry);
    if (!enable)
        waitForFramesWithHost(lock, view.get());
    return 0;
}

int32_t VistrelEngine::getDisplayIdx()
{
    uint8_t taken = displayIdxBitmap_.load();
    for (uint8_t index = 0; index < kDisplayIndexCount;)
        if ((taken & (1u << index)) != 0)
            ++index;
        else if (displayIdxBitmap_.compare_exchange_weak(taken, uint8_t(taken | (1u << index))))
            return index;
        else
            index = 0;  // another thread changed the indices: look again from the lowest
    return -1;
}

void VistrelEngine::updateDisplayIdx(int32_t index)
{
    if (index >= 0 && index < 8)
        displayIdxBitmap_.fetch_and(uint8_t(~(1u << index)));
}

void VistrelEngine::refreshViewState()
{
    // The flags change on main: a host thread's refresh reads them there.
    executeZerozaFunc([this] {
        uint32_t flags = 0;
        for (const auto& [handle, viewFlags] : viewCapabilityHash_)
            flags |= viewFlags & (kModeFlags | kBackgroundEffectFlag);
        if (const auto host = delegate())
            host->onValueChange("VistrelCapbility", PlistValue(int(flags)));
        return int32_t(0);
    });
}
