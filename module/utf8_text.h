// Making a str of UTF-8 text.
#pragma once

#include <cstddef>

#include "module/entries.h"

namespace quarl {

// The str that PyUnicode_DecodeUTF8(text, length, "strict") makes, or null
// with the exception it raises.
PyObject *strFromUtf8(const char *text, size_t length);

// The str of text that is known to be well-formed UTF-8 (the UTF-8 of strs,
// with ASCII between them) whose widest character is `widest`: made
// without checking the text.
PyObject *strFromStrsUtf8(const char *text, size_t length, Py_UCS4 widest);

}  // namespace quarl
