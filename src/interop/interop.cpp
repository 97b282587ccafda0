/*
 * Carries out the helpers declared in interop.hpp: a module init whose errors leave the import
 * unchanged, imports of sibling modules and of exception classes found through the module's
 * __spec__, printing through builtins.print, and the host's clock. The time functions share one
 * table, built on first use, that holds the time module and its interned function names. Each call
 * looks the function up on the module at that moment, so a replaced time.monotonic is the one that
 * runs.
 */
#include "interop/interop.hpp"

namespace nimbrel::interop {

int run_module_init(PyObject* module, void (*init)(py::module_&)) {
    // The init's exceptions become the pending Python error as they are; any
    // other C++ exception fails the import.
    try {
        auto m = py::reinterpret_borrow<py::module_>(module);
        init(m);
        return 0;
    } catch (py::error_already_set& e) {
        // The caught Python error becomes pending again, unchanged; both pybind11 handlers come
        // before std::exception because both types derive from it.
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    // -1 tells the Py_mod_exec slot that the init failed with an error set.
    return -1;
}

namespace {

// "nimbrel_driver._lib.zandelt" -> "nimbrel_driver._lib"
std::string package_of(const py::module_& m) {
    // __spec__.parent is the package holding the module, e.g. "nimbrel_driver._lib" for
    // "nimbrel_driver._lib.zandelt".
    return py::str(m.attr("__spec__").attr("parent")).cast<std::string>();
}

std::string parent_package(const std::string& package) {
    const auto dot = package.rfind('.');
    return dot == std::string::npos ? std::string() : package.substr(0, dot);
}

py::object import_names(const std::string& module_name, std::initializer_list<const char*> names) {
    py::object module = py::module_::import("importlib").attr("import_module")(module_name);
    for (const char* name : names) {
        // The import alone does not prove each name exists; a missing one raises ImportError with
        // from-import's text, which import_exceptions catches.
        if (!py::hasattr(module, name)) {
            raise(py::handle(PyExc_ImportError),
                  format("cannot import name '{}' from '{}'", name, module_name));
        }
    }
    return module;
}

}  // namespace

std::string sibling_name(const py::module_& m, const char* name) {
    return package_of(m) + "." + name;
}

py::module_ import_sibling(const py::module_& m, const char* name) {
    return py::module_::import(sibling_name(m, name).c_str());
}

void import_exceptions(py::module_& m, std::initializer_list<const char*> names) {
    const std::string root = parent_package(package_of(m));
    py::object source;
    try {
        // root is the grandparent package, e.g. "nimbrel_driver" for "nimbrel_driver._lib", so
        // this imports "nimbrel_driver.exceptions".
        source = import_names(root + ".exceptions", names);
    } catch (py::error_already_set& e) {
        // Errors other than ImportError propagate as they are.
        if (!e.matches(PyExc_ImportError)) throw;
        py::object os_path = py::module_::import("os.path");
        // own_dir is the directory of the extension's file; parent_dir is the one above it.
        py::object own_dir = os_path.attr("dirname")(os_path.attr("abspath")(m.attr("__spec__").attr("origin")));
        py::object parent_dir = os_path.attr("dirname")(own_dir);
        m.attr("parent_dir") = parent_dir;
        py::module_::import("sys").attr("path").attr("insert")(0, parent_dir);
        source = import_names("exceptions", names);
    }
    for (const char* name : names) m.attr(name) = source.attr(name);
}

void print_line(py::handle text) {
    py::module_::import("builtins").attr("print")(text);
}

namespace {

// The host's time module, found once; its functions are looked up at each
// call (by names interned once), so a host or a test's virtual clock that
// replaces them is obeyed.
struct TimeNames {
    PyObject* module;
    PyObject* time;
    PyObject* monotonic;
    PyObject* sleep;
};

const TimeNames& time_names() {
    // A function-local static is built on first call; if the lambda throws, the next call tries
    // again.
    static const TimeNames names = [] {
        auto interned = [](const char* text) {
            PyObject* name = PyUnicode_InternFromString(text);
            if (name == nullptr) throw py::error_already_set();
            return name;
        };
        PyObject* module = PyImport_ImportModule("time");
        if (module == nullptr) throw py::error_already_set();
        // Held for the process, as sys.modules holds the module.
        return TimeNames{module, interned("time"), interned("monotonic"), interned("sleep")};
    }();
    return names;
}

py::object call_time_function(PyObject* name, PyObject* argument = nullptr) {
    PyObject* module = time_names().module;
    // args[0] is the receiver (the time module); count is 1 without an argument, 2 with one.
    PyObject* args[] = {module, argument};
    const std::size_t count = argument == nullptr ? 1 : 2;
    PyObject* result = PyObject_VectorcallMethod(name, args, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

double seconds_of(const py::object& reading) {
    // An exact float is read directly; anything else goes through pybind11's conversion, e.g. an
    // int from a test clock.
    if (PyFloat_CheckExact(reading.ptr())) return PyFloat_AS_DOUBLE(reading.ptr());
    return reading.cast<double>();
}

}  // namespace

double wall_time() { return seconds_of(call_time_function(time_names().time)); }

double monotonic() { return seconds_of(call_time_function(time_names().monotonic)); }

void sleep(double seconds) {
    const py::float_ argument(seconds);
    call_time_function(time_names().sleep, argument.ptr());
}

bool truthy(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

}  // namespace nimbrel::interop
