#include "timing.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>

namespace {

// Clock readings that TTiming gets instead of the time of day, while a test
// has queued some.
std::deque<timeval> replayed_readings;

}  // namespace

// Stands in for the C library's: the program's own definition is the one
// TTiming::getTime binds to.
extern "C" int gettimeofday(struct timeval* tv, void* /*timezone*/) {
  if (!replayed_readings.empty()) {
    *tv = replayed_readings.front();
    replayed_readings.pop_front();
    return 0;
  }
  return static_cast<int>(syscall(SYS_gettimeofday, tv, nullptr));
}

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
  replayed_readings = {At(10, 900000), At(11, 100000), At(12, 400000), At(12, 400600)};
  TTiming timing;
  timing.Begin();
  EXPECT_EQ(timing.End(), 200);
  EXPECT_EQ(timing.End(), 1500) << "the second End must measure from Begin, not from the first End";
  EXPECT_EQ(timing.End(), 1501);
  EXPECT_TRUE(replayed_readings.empty()) << "one clock reading per Begin and per End";
}

TEST(TTiming, WindowInMicrosecondsComesFromTheSameReadings) {
  const Reading cases[] = {
      {10, 0, 10, 1499, 1},
      {10, 999800, 11, 300, 1},        // 500 us across a second
      {10, 900000, 11, 100000, 200},   // 200,000 us
      {100, 999999, 3700, 0, 3599000},
  };
  for (const Reading& r : cases) {
    replayed_readings = {At(r.begin_s, r.begin_us), At(r.end_s, r.end_us)};
    TTiming timing;
    timing.Begin();
    const std::int64_t ms = timing.End();
    const std::int64_t us = timing.ElapsedMicroseconds();
    EXPECT_EQ(us, (r.end_s - r.begin_s) * 1000000 + (r.end_us - r.begin_us)) << r.begin_s << "s " << r.begin_us;
    EXPECT_EQ(ms, r.expected_ms);
    EXPECT_EQ((us + 500) / 1000, ms) << "the two readings of one window disagree";
    EXPECT_TRUE(replayed_readings.empty()) << "the microseconds took a reading of their own";
  }
}

TEST(TTiming, ReadsTheRealClock) {
  TTiming timing;
  timing.Begin();
  EXPECT_GE(timing.End(), 0);
}

}  // namespace
