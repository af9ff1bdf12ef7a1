/*
 * Defines edge insets and the numeric constants for orientations, edges and status bar styles, and
 * declares the functions that turn geometry values into text. The constant types are plain integer
 * aliases, so the compiler does not object when a device orientation is passed where an interface
 * orientation is expected.
 */
#pragma once

#include "sdk/apple/coregraphics/CGGeometry.h"

#include <cstdint>
#include <string>

struct UIEdgeInsets {
    CGFloat top = 0;
    CGFloat left = 0;
    CGFloat bottom = 0;
    CGFloat right = 0;
    // Compares the four sides exactly, with no tolerance for rounding.
    bool operator==(const UIEdgeInsets&) const = default;
};

inline constexpr UIEdgeInsets UIEdgeInsetsZero{};

// "{{x, y}, {width, height}}" with the shortest exact form of each number.
std::string NSStringFromCGRect(const CGRect& rect);
std::string NSStringFromCGPoint(const CGPoint& point);
std::string NSStringFromCGSize(const CGSize& size);

using UIInterfaceOrientation = long;
constexpr UIInterfaceOrientation UIInterfaceOrientationUnknown = 0;
constexpr UIInterfaceOrientation UIInterfaceOrientationPortrait = 1;
constexpr UIInterfaceOrientation UIInterfaceOrientationPortraitUpsideDown = 2;
// Left and right are swapped relative to the device constants: here left is 4 and right is 3,
// there left is 3 and right is 4. A device value of 3 copied across unchanged therefore means
// landscape right for the interface.
constexpr UIInterfaceOrientation UIInterfaceOrientationLandscapeLeft = 4;
constexpr UIInterfaceOrientation UIInterfaceOrientationLandscapeRight = 3;

// Bit 1 << orientation for each orientation.
using UIInterfaceOrientationMask = unsigned long;
constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortrait = 1 << 1;
constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortraitUpsideDown = 1 << 2;
constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeRight = 1 << 3;
constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeLeft = 1 << 4;
constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4);
// The sum of the four orientation bits: 2 + 4 + 8 + 16.
constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAll = 30;
// The same sum without the upside-down bit: 30 - 4.
constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAllButUpsideDown = 26;

using UIDeviceOrientation = long;
constexpr UIDeviceOrientation UIDeviceOrientationUnknown = 0;
constexpr UIDeviceOrientation UIDeviceOrientationPortrait = 1;
constexpr UIDeviceOrientation UIDeviceOrientationPortraitUpsideDown = 2;
constexpr UIDeviceOrientation UIDeviceOrientationLandscapeLeft = 3;
constexpr UIDeviceOrientation UIDeviceOrientationLandscapeRight = 4;
// Face up and face down have no interface orientation with the same value, so they can't be
// carried over by number.
constexpr UIDeviceOrientation UIDeviceOrientationFaceUp = 5;
constexpr UIDeviceOrientation UIDeviceOrientationFaceDown = 6;

using UIRectEdge = unsigned long;
constexpr UIRectEdge UIRectEdgeNone = 0;
constexpr UIRectEdge UIRectEdgeAll = 15;

using UIStatusBarStyle = long;
constexpr UIStatusBarStyle UIStatusBarStyleDefault = 0;
constexpr UIStatusBarStyle UIStatusBarStyleLightContent = 1;
