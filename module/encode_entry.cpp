// Placeholder until the encode entries land.
#include "module/entries.h"

namespace quarl {

PyObject *encodeEntry(PyObject *, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_NotImplementedError, "encode");
    return nullptr;
}

PyObject *dumpEntry(PyObject *, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_NotImplementedError, "dump");
    return nullptr;
}

}  // namespace quarl
