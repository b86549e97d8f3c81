// Calendar arithmetic for the time module: the Gregorian calendar, with
// seconds counted from 1970-01-01 00:00:00 in 64 bits.
#pragma once

#include <stdint.h>

struct timeutils_struct_time_t {
    int64_t tm_year;  // e.g. 2024
    int32_t tm_mon;   // 1..12
    int32_t tm_mday;  // 1..31
    int32_t tm_hour;  // 0..23
    int32_t tm_min;   // 0..59
    int32_t tm_sec;   // 0..59
    int32_t tm_wday;  // 0..6, 0 = Monday
    int32_t tm_yday;  // 1..366
};

bool timeutils_is_leap_year(int64_t year);
// Days in a month (1..12) of a year.
int32_t timeutils_days_in_month(int64_t year, int32_t month);
// The calendar fields of a time in seconds since 1970 (negative ones too).
void timeutils_seconds_since_1970_to_struct_time(int64_t t, timeutils_struct_time_t *tm);
// Seconds since 1970 of a date and time whose month, day, hour, minute and
// second may lie outside their ranges (negative ones too): the excess carries
// into the next larger field, as a clock counting on would.
int64_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hours, int64_t minutes,
                              int64_t seconds);
