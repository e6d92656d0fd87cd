// quarl.JSONDecodeError: the exception of malformed JSON, with the position
// of the error.
#pragma once

#include <cstddef>

#include "module/compat.h"

namespace quarl {

// Raises quarl.JSONDecodeError with the engine's message, exactly, as its
// str(). doc is the document as the caller gave it (a str or bytes);
// errorAt is the engine's error position as an offset into its UTF-8 bytes
// (-1 for the byte before the first). pos is the offending byte (in
// characters for a str), or the start of its token. Always returns null.
PyObject *raiseDecodeError(PyObject *doc, const char *message, Py_ssize_t errorAt);

// Gives the module its lazy JSONDecodeError attribute (module __getattr__
// and __dir__). Returns -1 with an exception set on failure.
int addDecodeErrorAttribute(PyObject *module);

}  // namespace quarl
