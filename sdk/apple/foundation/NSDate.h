#pragma once

#include <chrono>

using NSTimeInterval = double;

// A point in wall-clock time, as seconds since 1970.
class NSDate {
public:
    static NSDate date();
    static NSDate dateWithTimeIntervalSince1970(NSTimeInterval seconds) { return NSDate(seconds); }
    static NSDate dateWithTimeIntervalSinceNow(NSTimeInterval seconds);
    static NSDate distantFuture() { return NSDate(6.4e10); }
    static NSDate distantPast() { return NSDate(-6.4e10); }

    NSTimeInterval timeIntervalSince1970() const { return seconds_; }
    NSTimeInterval timeIntervalSinceNow() const;

    // The same instant on the monotonic clock the run loops wait on.
    std::chrono::steady_clock::time_point steadyTime() const;

private:
    explicit NSDate(NSTimeInterval seconds) : seconds_(seconds) {}
    NSTimeInterval seconds_;
};
