/*
 * Computes engine orientations from geometry. One path takes the angle of an affine transform and
 * looks the turned orientation up in a table; the other converts the screen's origin into the
 * fixed coordinate space and reads the orientation from the corner it lands on. The mask function
 * turns the result into a single bit.
 */
#include "platform/ios/OrientationSupport.h"

#include <cmath>
#include <cstdio>

#include "core/log/Log.h"
#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIViewController.h"
#include "sdk/apple/uikit/UIWindow.h"

int32_t ClampInterfaceOrientation(int32_t orientation)
{
    // Only the upper side is bounded: 7 becomes 1, while 0 stays 0.
    return orientation < 5 ? orientation : 1;
}

int32_t OrientationAfterTransform(int32_t orientation, const CGAffineTransform& transform)
{
    // The host's window hands the transform over: a damaged one turns nothing.
    if (!std::isfinite(transform.a) || !std::isfinite(transform.b))
    {
        LogFormat(kLogError, "Interface rotation with a transform that is not finite; the orientation stays %d",
                  int(orientation));
        return orientation;
    }
    // The factor turns radians into degrees, and rounding absorbs small floating-point errors.
    // With a = 0 and b = 1 the angle is 90. A half turn can come out as 180 or -180 depending on
    // the sign of a zero b, so both are accepted below.
    const long degrees = std::lround(std::atan2(transform.b, transform.a) * 57.29577951308232);
    if (degrees == 0)
        return orientation;
    if (degrees != 90 && degrees != -90 && degrees != 180 && degrees != -180)
    {
        LogFormat(kLogError, "Interface rotation by %d degrees is no quarter turn; the orientation stays %d",
                  int(degrees), int(orientation));
        return orientation;
    }
    // The tables have four entries, so an unknown orientation such as 0 must not reach the lookup.
    if (orientation < 1 || orientation > 4)
    {
        std::printf("rotation unhandled: %d\n", int(degrees));
        return orientation;
    }
    // Indexed by orientation - 1. Quarter turns run 1, 3, 2, 4 and back to 1; the backward table
    // undoes each step, so 3 returns to 1.
    static constexpr int32_t kHalfTurn[] = {2, 1, 4, 3};
    static constexpr int32_t kQuarterTurn[] = {3, 4, 2, 1};
    static constexpr int32_t kQuarterTurnBack[] = {4, 3, 1, 2};
    const int32_t* table = degrees == 90 ? kQuarterTurn : degrees == -90 ? kQuarterTurnBack : kHalfTurn;
    return table[orientation - 1];
}

int32_t ViewInterfaceOrientation(const UIViewController& controller)
{
    std::shared_ptr<UIScreen> screen;
    if (const std::shared_ptr<UIView> view = const_cast<UIViewController&>(controller).view())
        if (UIWindow* window = view->window())
            screen = window->screen();
    // A controller without a view, or a view outside a window, is judged by the main screen.
    if (screen == nullptr)
        screen = UIScreen::mainScreen();
    // On a 375 by 812 screen, (0, 0) means 1, (0, 812) means 4, (375, 0) means 3 and (375, 812)
    // means 2. The tolerance keeps conversion noise from counting as an offset.
    const CGPoint origin = screen->coordinateSpace().convertPoint({0, 0}, screen->fixedCoordinateSpace());
    constexpr double kNearZero = 1.0 / (1 << 23);
    const bool xNearZero = std::fabs(origin.x) <= kNearZero;
    const bool yNearZero = std::fabs(origin.y) <= kNearZero;
    int32_t orientation = 2;
    if (xNearZero && yNearZero)
        orientation = 1;
    else if (xNearZero)
        orientation = 4;
    else if (yNearZero)
        orientation = 3;
    return ClampInterfaceOrientation(orientation);
}

unsigned long InterfaceOrientationMaskOf(int32_t orientation)
{
    // Orientation 3 gives 8; a value outside 1 to 4 gives an empty mask, which also keeps the
    // shift in range.
    return orientation >= 1 && orientation <= 4 ? 1ul << orientation : 0;
}
