// Calendar arithmetic over the Gregorian calendar.
#include "shared/timeutils/timeutils.h"

namespace {

constexpr int64_t DAYS_PER_400_YEARS = 146097;
constexpr int64_t SECONDS_PER_DAY = 86400;

// Floor division and the matching non-negative remainder.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days from 1970-01-01 to the first of January of year.
int64_t days_to_year(int64_t year) {
    // Whole 400-year cycles counted from 1600 (a leap year starting one),
    // then the years of the last partial cycle.
    int64_t y = year - 1600;
    int64_t cycles = floor_div(y, 400);
    int64_t rest = floor_mod(y, 400);
    // Leap years in [1600, 1600 + rest): ceil(rest/4) - ceil(rest/100) + ceil(rest/400).
    int64_t leaps = (rest + 3) / 4 - (rest + 99) / 100 + (rest + 399) / 400;
    int64_t days = cycles * DAYS_PER_400_YEARS + rest * 365 + leaps;
    // 1600-01-01 to 1970-01-01.
    constexpr int64_t DAYS_1600_TO_1970 = 370 * 365 + (370 + 3) / 4 - (370 + 99) / 100 + (370 + 399) / 400;
    return days - DAYS_1600_TO_1970;
}

constexpr int32_t DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

bool timeutils_is_leap_year(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t timeutils_days_in_month(int64_t year, int32_t month) {
    static constexpr int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && timeutils_is_leap_year(year) ? 29 : days[month - 1];
}

void timeutils_seconds_since_1970_to_struct_time(int64_t t, timeutils_struct_time_t *tm) {
    int64_t days = floor_div(t, SECONDS_PER_DAY);
    int64_t secs = floor_mod(t, SECONDS_PER_DAY);
    tm->tm_hour = (int32_t)(secs / 3600);
    tm->tm_min = (int32_t)(secs / 60 % 60);
    tm->tm_sec = (int32_t)(secs % 60);
    // 1970-01-01 was a Thursday.
    tm->tm_wday = (int32_t)floor_mod(days + 3, 7);

    // An estimate of the year from the mean year length, then corrected.
    int64_t year = 1970 + floor_div(days * 400, DAYS_PER_400_YEARS);
    while (days_to_year(year) > days) {
        --year;
    }
    while (days_to_year(year + 1) <= days) {
        ++year;
    }
    int32_t yday = (int32_t)(days - days_to_year(year));
    tm->tm_year = year;
    tm->tm_yday = yday + 1;
    int32_t month = 1;
    while (month < 12 && yday >= DAYS_BEFORE_MONTH[month] + (month >= 2 && timeutils_is_leap_year(year))) {
        ++month;
    }
    int32_t before = DAYS_BEFORE_MONTH[month - 1] + (month > 2 && timeutils_is_leap_year(year));
    tm->tm_mon = month;
    tm->tm_mday = yday - before + 1;
}

int64_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hours, int64_t minutes,
                              int64_t seconds) {
    // Months carry into years; everything below a month is a plain count of
    // days and seconds from the first of that month.
    year += floor_div(month - 1, 12);
    int32_t mon = (int32_t)floor_mod(month - 1, 12) + 1;
    int64_t days = days_to_year(year) + DAYS_BEFORE_MONTH[mon - 1] + (mon > 2 && timeutils_is_leap_year(year)) +
                   (mday - 1);
    return days * SECONDS_PER_DAY + hours * 3600 + minutes * 60 + seconds;
}
