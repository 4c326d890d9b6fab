// The system clock in the local zone: localtime_r follows TZ (and /etc/localtime without it).
#include <time.h>

#include "platform/WallClock.h"

namespace platform {

TDateTime SystemLocalNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return UnixMsToLocal(int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

TDateTime UnixMsToLocal(int64_t AUnixMs) {
    const int64_t ms = ((AUnixMs % 1000) + 1000) % 1000;
    const time_t seconds = time_t((AUnixMs - ms) / 1000);
    tm local{};
    ::localtime_r(&seconds, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, int(ms));
}

} // namespace platform
