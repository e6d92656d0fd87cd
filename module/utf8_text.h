// Making a str of UTF-8 text.
#pragma once

#include <cstddef>

#include "module/entries.h"

namespace quarl {

// The str that PyUnicode_DecodeUTF8(text, length, "strict") makes, or null
// with the exception it raises.
PyObject *strFromUtf8(const char *text, size_t length);

}  // namespace quarl
