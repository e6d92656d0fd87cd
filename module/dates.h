// The interpreter's datetime C API and the date readers, for the files that
// read dates: only they include <datetime.h>.
#pragma once

#include "module/compat.h"

#include <datetime.h>

#include <cstdint>

#include "engine/encode/encoder.h"

// <datetime.h> gives every file that includes it a static PyDateTimeAPI of
// its own, which only PyDateTime_IMPORT would set and nothing here calls;
// its macros that read it (PyDate_Check, PyDate_FromDate and the like)
// would dereference null. They are made not to compile: the types are
// tested through datetimeApi, which is loaded once and may be null.
#define PyDateTimeAPI PyDateTimeAPI_is_never_set_use_datetimeApi

namespace quarl {

// The interpreter's datetime C API, or null when its capsule could not be
// imported (date and datetime support is then off). Set at initialisation.
extern PyDateTime_CAPI *datetimeApi;

// The scalar readers of a date and a datetime (or of a subclass of
// either): seconds since 1970-01-01, the time of day included for a
// datetime. Nothing is called and nothing can fail.
int64_t readDate(PyObject *object, ValueInfo *info);
int64_t readDateTime(PyObject *object, ValueInfo *info);

}  // namespace quarl
