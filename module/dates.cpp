// The date and datetime readers: seconds since 1970-01-01, from the fields
// stored in the object.
#include "module/dates.h"

namespace quarl {
namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar:
// the date type's own ordinal less 719163, counted by eras of 400 years
// (146097 days each), so that no date object need be made.
int64_t daysSinceEpoch(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

int64_t readDate(PyObject *object, ValueInfo *) {
    const int64_t days =
        daysSinceEpoch(PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object));
    return days * 86400;
}

int64_t readDateTime(PyObject *object, ValueInfo *) {
    // Microseconds and tzinfo are not used: an aware datetime gives the same
    // number as a naive one with the same fields.
    const int64_t days =
        daysSinceEpoch(PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object));
    const int64_t hours = days * 24 + PyDateTime_DATE_GET_HOUR(object);
    const int64_t minutes = hours * 60 + PyDateTime_DATE_GET_MINUTE(object);
    return minutes * 60 + PyDateTime_DATE_GET_SECOND(object);
}

}  // namespace quarl
