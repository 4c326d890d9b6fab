// The local wall clock and the date-time float form the documents store: days since 30 December
// 1899, the time of day as the fraction of a day. The scheduler reads it through LocalNow(), which
// the loop backend answers, so tests run schedules on a virtual wall clock.
#pragma once

#include <cstdint>

namespace platform {

using TDateTime = double;

struct TLocalTime {
    int Year = 1899, Month = 12, Day = 30;
    int DayOfWeek = 6; // Sunday 0 ... Saturday 6
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
    // The time of day as a fraction of a day, rounded to the millisecond.
    double TimeOfDay() const {
        return (((Hour * 60 + Minute) * 60 + Second) * 1000 + MilliSecond) / 86400000.0;
    }
};

// The loop backend's local date and time (the system clock in the zone TZ names, unless a test
// loop keeps its own).
TLocalTime LocalNow();
// The system clock in the local zone, whatever loop runs.
TDateTime SystemLocalNow();
// A moment (milliseconds since 1970 UTC) as the local zone's wall clock shows it; after changing
// TZ, call tzset() first.
TDateTime UnixMsToLocal(int64_t AUnixMs);

TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Minute, int Second = 0, int MilliSecond = 0);
// Rounded to the millisecond. The time of a value of a day or more is its fraction, and so is that
// of a negative value (its distance from midnight); a value that is not finite reads as day 0.
TLocalTime DecodeDateTime(TDateTime AValue);
// Only the time of day of the same, in milliseconds from midnight (what a clock check compares).
int32_t MilliSecondOfDay(TDateTime AValue);

} // namespace platform
