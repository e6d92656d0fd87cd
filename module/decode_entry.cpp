// Placeholder until the decode entries land.
#include "module/entries.h"

namespace quarl {

PyObject *decodeEntry(PyObject *, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_NotImplementedError, "decode");
    return nullptr;
}

PyObject *loadEntry(PyObject *, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_NotImplementedError, "load");
    return nullptr;
}

}  // namespace quarl
