// The module's Python-visible functions and the process-wide handles that
// initialisation loads and the classifier reads.
#pragma once

#include "module/compat.h"

#include <datetime.h>

namespace quarl {

// Strong reference to decimal.Decimal, or null when it could not be had.
// Set at initialisation, never released.
extern PyObject *decimalClass;
// The interpreter's datetime C API, or null when its capsule could not be
// imported (date and datetime support is then off).
extern PyDateTime_CAPI *datetimeApi;

PyObject *decodeEntry(PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *loadEntry(PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *encodeEntry(PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *dumpEntry(PyObject *self, PyObject *args, PyObject *kwargs);

}  // namespace quarl
