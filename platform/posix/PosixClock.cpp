// The system clock in the local zone: localtime_r follows TZ (and /etc/localtime without it).
#include <time.h>

#include "platform/WallClock.h"

namespace platform {

TDateTime SystemLocalNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000));
}

} // namespace platform
