/*
 * Converts between the float date form and calendar fields, and answers LocalNow from the loop
 * backend. Dates pass through a day count since 1970: the float's whole part minus 25569 is that
 * count, which the civil-date conversions turn into year, month and day. The fraction becomes
 * whole milliseconds of the day. Values that are not finite or lie beyond 1e9 days are treated as
 * day 0 before anything is rounded.
 */
#include "platform/WallClock.h"

#include <cmath>

#include "platform/Loop.h"

namespace platform {

namespace {

constexpr int64_t MsPerDay = 86400000;
// 1 January 1970 in the float form.
constexpr int64_t UnixEpochDay = 25569;

// Days since 1 January 1970 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day ends a year: January and February belong
    // to the year before.
    y -= m <= 2;
    // The 400-year era is floored, so negative years still get a yoe from 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the March-based year: for 1 January, m is 1, so (153*10+2)/5 + 0 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

} // namespace

TLocalTime LocalNow() {
    return DecodeDateTime(LoopBackend().LocalNow());
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    // EncodeDate(1970,1,1): DaysFromCivil gives 0, and adding UnixEpochDay gives 25569.
    return double(DaysFromCivil(Year, unsigned(Month), unsigned(Day)) + UnixEpochDay);
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond) {
    return double(((int64_t(Hour) * 60 + Minute) * 60 + Second) * 1000 + MilliSecond) / double(MsPerDay);
}

int32_t MilliSecondOfDay(TDateTime AValue) {
    if (!std::isfinite(AValue) || std::fabs(AValue) > 1e9) return 0;
    const double t = std::fabs(AValue);
    const int64_t ms = std::llround((t - std::floor(t)) * double(MsPerDay));
    // A fraction just under 1 can round up to a full day. That wraps to midnight, but unlike
    // DecodeDateTime it moves no date.
    return int32_t(ms >= MsPerDay ? 0 : ms);
}

TLocalTime DecodeDateTime(TDateTime AValue) {
    if (!std::isfinite(AValue) || std::fabs(AValue) > 1e9) AValue = 0;
    double day = std::floor(AValue);
    double frac = AValue - day;
    if (AValue < 0) { // the date counts towards zero, the time from midnight of that date
        day = std::ceil(AValue);
        frac = day - AValue;
    }
    int64_t ms = std::llround(frac * double(MsPerDay));
    if (ms >= MsPerDay) { // 23:59:59.9996 rounds into the next day
        ms -= MsPerDay;
        day += AValue < 0 ? -1 : 1;
    }
    TLocalTime t;
    const int64_t days = int64_t(day);
    // CivilFromDays counts from 1970, so the float's day is shifted by UnixEpochDay first.
    CivilFromDays(days - UnixEpochDay, t.Year, t.Month, t.Day);
    // Adding 7 after the first modulo keeps negative days in 0..6: day -1 gives (5%7+7)%7 = 5, a
    // Friday.
    t.DayOfWeek = int(((days + 6) % 7 + 7) % 7); // day 0 was a Saturday
    t.Hour = int(ms / 3600000);
    t.Minute = int(ms / 60000 % 60);
    t.Second = int(ms / 1000 % 60);
    t.MilliSecond = int(ms % 1000);
    return t;
}

} // namespace platform
