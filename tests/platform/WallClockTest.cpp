/*
 * Checks the calendar conversions of the floating day count. Its whole part counts days, with day
 * 0 decoding to 30 December 1899, and its fraction is the time of day. The file also checks the
 * virtual local clock that follows the loop and the system clock under the TZ setting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/WallClock.h"
#include "platform/testing/VirtualLoop.h"

using namespace platform;

TEST(WallClock, EveryMinuteRoundTripsThroughTheFloatForm) {
    for (int m = 0; m < 24 * 60; ++m) {
        // EncodeTime gives only the fraction of a day, so decoding must land on the same minute
        // with zero seconds for each of the 1440 minutes.
        const auto t = DecodeDateTime(EncodeTime(m / 60, m % 60));
        ASSERT_EQ(t.Hour * 60 + t.Minute, m);
        ASSERT_EQ(t.Second, 0);
        // A day or more, and the same minute entered as a sum of floats, read the same.
        const auto later = DecodeDateTime(3 + m / 1440.0);
        ASSERT_EQ(later.Hour * 60 + later.Minute, m) << m;
    }
}

TEST(WallClock, DatesWeekdaysAndOddValues) {
    struct {
        TDateTime Value;
        int Y, Mo, D, Dow, H, Mi, S, Ms;
    } const cases[] = {
        {0, 1899, 12, 30, 6, 0, 0, 0, 0},
        {EncodeDate(2026, 1, 5) + EncodeTime(8, 30, 15, 250), 2026, 1, 5, 1, 8, 30, 15, 250},
        {EncodeDate(2024, 2, 29), 2024, 2, 29, 4, 0, 0, 0, 0},
        {EncodeDate(2026, 1, 4), 2026, 1, 4, 0, 0, 0, 0, 0},
        // 23:59:59.9996 rounds into the next day
        {EncodeDate(2026, 1, 3) + 0.99999999999, 2026, 1, 4, 0, 0, 0, 0, 0},
        // before day 0: the time counts from midnight of that date
        {-1.25, 1899, 12, 29, 5, 6, 0, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1899, 12, 30, 6, 0, 0, 0, 0},
        {std::numeric_limits<double>::infinity(), 1899, 12, 30, 6, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto t = DecodeDateTime(c.Value);
        // MilliSecondOfDay must agree with the decoded fields, so 08:30:15.250 gives
        // ((8*60+30)*60+15)*1000+250 = 30615250.
        EXPECT_EQ(MilliSecondOfDay(c.Value), ((c.H * 60 + c.Mi) * 60 + c.S) * 1000 + c.Ms) << c.Value;
        EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.DayOfWeek, t.Hour, t.Minute, t.Second,
                                    t.MilliSecond}),
                  (std::vector<int>{c.Y, c.Mo, c.D, c.Dow, c.H, c.Mi, c.S, c.Ms}))
            << c.Value;
    }
}

TEST(WallClock, VirtualClockMovesWithTheLoopAndJumps) {
    platform::testing::TVirtualLoop loop;
    loop.SetLocalNow(EncodeDate(2026, 3, 7) + EncodeTime(23, 59, 59));
    TTimer t(500);
    t.OnTimer = [] {};
    t.SetEnabled(true);
    // Starting from 23:59:59 on the 7th, 1500 ms lead to 00:00:00.500 on the 8th, which the table
    // expects to be a Sunday (0).
    loop.Advance(1500);
    auto now = LocalNow();
    EXPECT_EQ((std::vector<int>{now.Day, now.DayOfWeek, now.Hour, now.Second, now.MilliSecond}),
              (std::vector<int>{8, 0, 0, 0, 500}));
    loop.SetLocalNow(EncodeDate(2026, 3, 9) + EncodeTime(7, 0));
    now = LocalNow();
    EXPECT_EQ((std::vector<int>{now.Day, now.DayOfWeek, now.Hour}), (std::vector<int>{9, 1, 7}));
}

TEST(WallClock, SystemClockFollowsTheZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    auto at = [](const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
        return SystemLocalNow();
    };
    const double utc = at("UTC0");
    const double east = at("XYZ-2"); // two hours ahead of UTC
    // TZ is restored before the checks, so a failed expectation cannot leave the zone changed for
    // later tests.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_NEAR((east - utc) * 24, 2.0, 0.01);
    // Unix seconds divided by 86400 give Unix days; adding 25569 puts them on the day count
    // SystemLocalNow returns, and the two must agree within two seconds.
    const double unixDays = double(std::time(nullptr)) / 86400 + 25569;
    EXPECT_NEAR(utc, unixDays, 2.0 / 86400);
}
