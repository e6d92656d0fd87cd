// Module initialisation: the method table, __version__ and the two
// process-wide handles.
#include "module/dates.h"
#include "module/decode_error.h"
#include "module/entries.h"

namespace quarl {

PyObject *decimalClass = nullptr;
int64_t decimalInterpreterId = -1;
// Stays null when the datetime capsule cannot be imported, which leaves date support off.
PyDateTime_CAPI *datetimeApi = nullptr;

namespace {

#define QUARL_ENCODE_DOC                                                                              \
    "Converts arbitrary object recursivly into JSON. Use ensure_ascii=false to output UTF-8. Pass in " \
    "double_precision to alter the maximum digit precision of doubles. Set encode_html_chars=True to " \
    "encode < > & as unicode escape sequences. Set escape_forward_slashes=False to prevent escaping / " \
    "characters."
#define QUARL_DECODE_DOC \
    "Converts JSON as string to dict object structure. Use precise_float=True to use high precision float decoder."
#define QUARL_DUMP_DOC                                                                                     \
    "Converts arbitrary object recursively into JSON file. Use ensure_ascii=false to output UTF-8. Pass in " \
    "double_precision to alter the maximum digit precision of doubles. Set encode_html_chars=True to "      \
    "encode < > & as unicode escape sequences. Set escape_forward_slashes=False to prevent escaping / "     \
    "characters."
#define QUARL_LOAD_DOC \
    "Converts JSON as file to dict object structure. Use precise_float=True to use high precision float decoder."

// The entries take four parameters and PyCFunction two, so the cast goes through void (*)(void),
// which compilers accept without a function-type warning. The flags make the interpreter call
// through the four-parameter signature, so flags and signature must change together.
#define QUARL_METHOD(name, function, doc) \
    { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function)), METH_FASTCALL | METH_KEYWORDS, doc }

// dumps and loads are second names for the encode and decode entries, not wrappers. The null row
// ends the table, so new rows go before it.
PyMethodDef moduleMethods[] = {
    QUARL_METHOD("encode", encodeEntry, QUARL_ENCODE_DOC),
    QUARL_METHOD("decode", decodeEntry, QUARL_DECODE_DOC),
    QUARL_METHOD("dumps", encodeEntry, QUARL_ENCODE_DOC),
    QUARL_METHOD("loads", decodeEntry, QUARL_DECODE_DOC),
    QUARL_METHOD("dump", dumpEntry, QUARL_DUMP_DOC),
    QUARL_METHOD("load", loadEntry, QUARL_LOAD_DOC),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT,
    "quarl",
    nullptr,  // no module docstring
    -1,       // no per-module state: only the process-wide handles
    moduleMethods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr int moduleApiVersion = 1013;

// Each failed import or lookup is cleared here, because an exception left pending would make the
// interpreter reject an otherwise successful initialisation.
void loadHandles() {
    PyObject *decimalModule = PyImport_ImportModule("decimal");
    if (decimalModule == nullptr) {
        PyErr_Clear();
    } else {
        PyObject *decimal = PyObject_GetAttrString(decimalModule, "Decimal");
        Py_DECREF(decimalModule);
        if (decimal == nullptr) {
            // A decimal module without Decimal: no Decimal support.
            PyErr_Clear();
        } else {
            // Takes over the new reference from the attribute lookup and drops a previously held
            // class only after the new one is stored.
            Py_XSETREF(decimalClass, decimal);
            // Set only together with decimalClass, so the id matches the interpreter the class
            // came from.
            decimalInterpreterId = PyInterpreterState_GetID(PyInterpreterState_Get());
        }
    }

    datetimeApi = static_cast<PyDateTime_CAPI *>(PyCapsule_Import("datetime.datetime_CAPI", 0));
    if (datetimeApi == nullptr) {
        // Without the capsule the module still works, with date support off.
        PyErr_Clear();
    }
}

}  // namespace
}  // namespace quarl

PyMODINIT_FUNC PyInit_quarl(void) {
    quarl::loadHandles();
    PyObject *module = PyModule_Create2(&quarl::moduleDefinition, quarl::moduleApiVersion);
    if (module == nullptr) {
        return nullptr;
    }
    // PyModule_AddObject takes over the version reference only when it succeeds. On failure it is
    // still owned here, and Py_XDECREF also covers the case where the string was never made.
    PyObject *version = PyUnicode_FromString(QUARL_VERSION);
    if (version == nullptr || PyModule_AddObject(module, "__version__", version) < 0) {
        Py_XDECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    // By now the module owns the version string, so releasing the module is the whole cleanup.
    if (quarl::addDecodeErrorAttribute(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
