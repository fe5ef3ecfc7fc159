#include "timing.h"

#include <gtest/gtest.h>

namespace {

struct Reading {
  long begin_s, begin_us, end_s, end_us;
  std::int64_t expected_ms;
};

timeval At(long s, long us) {
  timeval tv;
  tv.tv_sec = s;
  tv.tv_usec = us;
  return tv;
}

TEST(TTiming, RoundsClockReadingsToNearestMillisecondHalfUp) {
  const Reading cases[] = {
      {10, 0, 10, 0, 0},                 // equal readings
      {10, 0, 10, 1499, 1},              // just below a half
      {10, 0, 10, 1500, 2},              // a half rounds up
      {10, 999800, 11, 300, 1},          // 500 us across a second: -999.5 + 1000 + 0.5
      {10, 900000, 11, 100000, 200},     // -800 + 1000 + 0.5 = 200.5
      {10, 0, 12, 0, 2000},              // whole seconds
      {100, 999999, 3700, 0, 3599000},   // microseconds borrowed from the seconds
  };
  for (const Reading& r : cases) {
    EXPECT_EQ(TTiming::ElapsedMs(At(r.begin_s, r.begin_us), At(r.end_s, r.end_us)), r.expected_ms)
        << r.begin_s << "s " << r.begin_us << "us -> " << r.end_s << "s " << r.end_us << "us";
  }
}

TEST(TTiming, EndMeasuresFromTheSameBeginEachTime) {
  TTiming timing;
  timing.Begin();
  const std::int64_t first = timing.End();
  const std::int64_t second = timing.End();
  EXPECT_GE(first, 0);
  EXPECT_GE(second, first);
}

}  // namespace
