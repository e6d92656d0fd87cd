// A str and its UTF-8, both ways: every conversion between the interpreter's
// strs and UTF-8 text that the module makes itself.
#pragma once

#include <cstddef>

#include "module/compat.h"

namespace quarl {

// MARK: str to UTF-8 (the str ready, see makeStrReady)
//
// The bytes are those of PyUnicode_AsUTF8String. A str that holds a
// surrogate has none: these give null with no exception pending, and the
// caller leaves that str to the interpreter's codec, which raises for it.

// The UTF-8 in a block of PyObject_Malloc that the caller frees, with a NUL
// after the *size bytes. Null also when memory ran out (MemoryError).
char *utf8BlockOfStr(PyObject *text, size_t *size);

// The room writeUtf8OfStr needs: the most bytes the str's UTF-8 can take,
// and a little more.
size_t utf8RoomOfStr(PyObject *text);

// Writes the UTF-8 and a NUL at `out`, which has utf8RoomOfStr bytes;
// returns the end of the text (the NUL's place).
char *writeUtf8OfStr(PyObject *text, char *out);

// MARK: UTF-8 to str

// The str that PyUnicode_DecodeUTF8(text, length, "strict") makes, or null
// with the exception it raises.
PyObject *strFromUtf8(const char *text, size_t length);

// The str of text that is known to be well-formed UTF-8 (the UTF-8 of strs,
// with ASCII between them) of `characters` characters, whose widest is
// `widest`: made without reading the text more than once.
PyObject *strFromStrsUtf8(const char *text, size_t length, size_t characters, Py_UCS4 widest);

}  // namespace quarl
