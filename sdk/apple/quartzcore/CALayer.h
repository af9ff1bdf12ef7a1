#pragma once

#include "sdk/apple/coregraphics/CGColor.h"
#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/quartzcore/CATransform3D.h"

#include <memory>

// A layer's geometry and look; nothing is composited. Properties are guarded by
// the layer's monitor, which callers may also hold around a group of changes.
class CALayer : public NSObject {
public:
    CGRect bounds() const { return read(bounds_); }
    void setBounds(const CGRect& bounds) { write(bounds_, bounds); }
    CGPoint position() const { return read(position_); }
    void setPosition(const CGPoint& position) { write(position_, position); }
    CGFloat contentsScale() const { return read(contentsScale_); }
    void setContentsScale(CGFloat scale) { write(contentsScale_, scale); }
    CATransform3D transform() const { return read(transform_); }
    void setTransform(const CATransform3D& transform) { write(transform_, transform); }
    bool isOpaque() const { return read(opaque_); }
    void setOpaque(bool opaque) { write(opaque_, opaque); }
    CGColorRef backgroundColor() const { return read(backgroundColor_); }
    void setBackgroundColor(CGColorRef color) { write(backgroundColor_, std::move(color)); }
    bool isHidden() const { return read(hidden_); }
    void setHidden(bool hidden) { write(hidden_, hidden); }

protected:
    template <class T>
    T read(const T& member) const
    {
        NSSynchronized lock(monitor());
        return member;
    }
    template <class T>
    void write(T& member, T value)
    {
        NSSynchronized lock(monitor());
        member = std::move(value);
    }

private:
    CGRect bounds_{};
    CGPoint position_{};
    CGFloat contentsScale_ = 1;
    CATransform3D transform_ = CATransform3DIdentity;
    bool opaque_ = false;
    bool hidden_ = false;
    CGColorRef backgroundColor_;
};

using CALayerPtr = std::shared_ptr<CALayer>;

// Changes are applied at once; a transaction is an empty scope.
class CATransaction {
public:
    static void begin() {}
    static void commit() {}
    static void setDisableActions(bool) {}
};

// Seconds on the monotonic clock, as display-link timestamps are.
double CACurrentMediaTime();
