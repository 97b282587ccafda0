// Entry points one extension module publishes for the others: a table of C
// functions in the module's capsule attribute `_c_api`. A call from module to
// module through it costs a C call, not a Python call with its argument
// binding. The functions answer new references, or nullptr with the Python
// error set: no C++ exception crosses from one shared object to another.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace nimbrel::interop {

namespace py = pybind11;

// `Table::kCapsuleName` names the table's layout; a mismatch fails the import.
template <class Table>
void publish_c_api(py::module_& m, const Table* table) {
    PyObject* capsule = PyCapsule_New(const_cast<Table*>(table), Table::kCapsuleName, nullptr);
    if (capsule == nullptr) throw py::error_already_set();
    m.attr("_c_api") = py::reinterpret_steal<py::object>(capsule);
}

template <class Table>
const Table& import_c_api(const py::module_& provider) {
    void* table = PyCapsule_GetPointer(provider.attr("_c_api").ptr(), Table::kCapsuleName);
    if (table == nullptr) throw py::error_already_set();
    return *static_cast<const Table*>(table);
}

// Runs `body` where C++ meets the interpreter (a C entry point, a method slot,
// a module init): its C++ exceptions become the pending Python error, other
// std::exceptions as `other_error`, and `failed` is returned.
template <class Result, class Body>
Result guarded(Result failed, Body&& body, PyObject* other_error = PyExc_RuntimeError) noexcept {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(other_error, e.what());
    }
    return failed;
}

// Runs `body` for a table function.
template <class Result, class Body>
Result c_api_guard(Result failed, Body&& body) noexcept {
    return guarded(failed, std::forward<Body>(body));
}

}  // namespace nimbrel::interop
