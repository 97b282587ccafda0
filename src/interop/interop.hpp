// What every extension module needs once: its init, the package's exception
// classes, printing, message formatting and the host's clock.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace nimbrel::interop {

namespace py = pybind11;

// Runs a module's init; an exception raised there escapes the import as it is
// (pybind11's own init would wrap it in ImportError).
int run_module_init(PyObject* module, void (*init)(py::module_&));

// Full name of a sibling module: "nimbrel_driver._lib.<name>".
std::string sibling_name(const py::module_& m, const char* name);
py::module_ import_sibling(const py::module_& m, const char* name);

// `from ..exceptions import <names>` into the module's globals; on ImportError
// the package directory goes into `parent_dir` and to the front of sys.path,
// and the names come from the top-level module `exceptions`.
void import_exceptions(py::module_& m, std::initializer_list<const char*> names);

// Prints one line through the host's print, so redirection of sys.stdout works.
void print_line(py::handle text);

// str.format on the original objects: 2 prints as 2 and 2.0 as 2.0.
template <class... Args>
py::str format(const char* fmt, Args&&... args) {
    return py::str(fmt).format(std::forward<Args>(args)...);
}

// The host's time.time / time.monotonic / time.sleep, looked up at each call.
double wall_time();
double monotonic();
void sleep(double seconds);

// Raises an instance of `cls` built from `args`, chained to the exception
// being handled (if any) as the host's `raise` inside `except` would.
template <class... Args>
[[noreturn]] void raise(py::handle cls, Args&&... args) {
    py::object instance = cls(std::forward<Args>(args)...);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    throw py::error_already_set();
}

// Raises an instance of `cls` built from `args` with `context` as its
// __context__, as a `raise` in the `except` clause that caught `context` would.
template <class... Args>
[[noreturn]] void raise_from_handler(py::handle cls, py::handle context, Args&&... args) {
    py::object instance = cls(std::forward<Args>(args)...);
    PyException_SetContext(instance.ptr(), py::reinterpret_borrow<py::object>(context).release().ptr());
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr()));
    Py_INCREF(type);
    PyErr_Restore(type, instance.release().ptr(), nullptr);
    throw py::error_already_set();
}

// Truth test with the host's rules.
bool truthy(py::handle value);

}  // namespace nimbrel::interop

// Defines PyInit_<name> with multi-phase init around `nimbrel::interop::run_module_init`.
#define NIMBREL_MODULE(name, variable)                                                        \
    static void nimbrel_init_##name(::pybind11::module_&);                                    \
    static int nimbrel_exec_##name(PyObject* module) {                                        \
        return ::nimbrel::interop::run_module_init(module, &nimbrel_init_##name);             \
    }                                                                                         \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                    \
        PYBIND11_CHECK_PYTHON_VERSION                                                         \
        static PyModuleDef_Slot slots[] = {                                                   \
            {Py_mod_exec, reinterpret_cast<void*>(&nimbrel_exec_##name)}, {0, nullptr}};      \
        static PyModuleDef def{PyModuleDef_HEAD_INIT, #name, nullptr, 0, nullptr, slots,      \
                               nullptr, nullptr, nullptr};                                    \
        return PyModuleDef_Init(&def);                                                        \
    }                                                                                         \
    static void nimbrel_init_##name(::pybind11::module_& variable)
