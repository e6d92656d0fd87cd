// The module's Python-visible functions and the Decimal handle that
// initialisation loads and the classifier reads (the datetime one is in
// dates.h).
#pragma once

#include "module/compat.h"

namespace quarl {

// Strong reference to decimal.Decimal, or null when it could not be had.
// Set at initialisation, never released.
extern PyObject *decimalClass;
// The id of the interpreter whose Decimal class decimalClass is (the one
// that loaded the module), -1 when none; other interpreters may have classes
// of their own. Ids are never reused, unlike the interpreters' addresses.
extern int64_t decimalInterpreterId;

// The six functions, in the vectorcall convention (METH_FASTCALL |
// METH_KEYWORDS): args holds nargs positional arguments and then one value
// for each name of kwnames (null when there are no keywords).
PyObject *decodeEntry(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *loadEntry(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *encodeEntry(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *dumpEntry(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

}  // namespace quarl
