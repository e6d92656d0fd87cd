// The interpreter's datetime C API, for the files that read dates: only
// they include <datetime.h>.
#pragma once

#include "module/compat.h"

#include <datetime.h>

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

}  // namespace quarl
