// Wall-clock meter for one timed window, in whole milliseconds.
//
// The time of day (gettimeofday), not a steady clock: the benchmark's figure
// is defined on it, so that it compares with every other build of this
// benchmark. It follows adjustments of the system clock, which a steady
// clock would not; a run across one can print a wrong or even negative time,
// which the sweep refuses.
#pragma once

#include <sys/time.h>

#include <cstdint>

// TTiming, Begin, End and getTime are the meter's published names, which
// other builds of this benchmark use too: keep them.
class TTiming {
 public:
  void getTime(timeval& tv) { gettimeofday(&tv, nullptr); }

  void Begin() { getTime(beginTime); }

  // Milliseconds since Begin, rounded half up. May be called again; it then
  // measures from the same Begin.
  std::int64_t End() {
    getTime(endTime);
    return ElapsedMs(beginTime, endTime);
  }

  // The window in whole microseconds, unrounded, from the same two readings
  // that End rounded to milliseconds. Meaningful after End.
  std::int64_t ElapsedMicroseconds() const { return ElapsedUs(beginTime, endTime); }

  static std::int64_t ElapsedUs(const timeval& begin, const timeval& end) {
    return std::int64_t{end.tv_sec - begin.tv_sec} * 1000000 + std::int64_t{end.tv_usec - begin.tv_usec};
  }

  // The microsecond difference may be negative across a second boundary; it
  // is added to the whole seconds in double before rounding.
  static std::int64_t ElapsedMs(const timeval& begin, const timeval& end) {
    const double seconds_ms = static_cast<double>(std::int64_t{end.tv_sec - begin.tv_sec} * 1000);
    const double micros_ms = static_cast<double>(std::int64_t{end.tv_usec - begin.tv_usec}) / 1000.0;
    return static_cast<std::int64_t>(micros_ms + seconds_ms + 0.5);
  }

 private:
  timeval beginTime;
  timeval endTime;
};
