// Plain Python classes whose methods are C++ functions.
//
// The class is made by type(): instances have an ordinary __dict__, the host
// may subclass it and read or replace any attribute. Each method is a
// method descriptor with a vectorcall C function, as the methods of a C type
// are, so a call costs what a call of a builtin method costs (pybind11's
// generic dispatcher costs several times more, and takes any function named
// __init__ for a constructor of one of its own classes).
#pragma once

#include <pybind11/pybind11.h>

#include "interop/c_api.hpp"

#include <array>
#include <functional>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nimbrel::interop {

namespace py = pybind11;

// A method's body: args[0] is self, then one handle per parameter, with the
// defaults filled in.
using MethodBody = std::function<py::object(const py::handle* args)>;

struct Param {
    const char* name;
    py::object default_value;  // empty: required
};
inline Param required(const char* name) { return {name, py::object()}; }
inline Param optional(const char* name, py::object default_value = py::none()) {
    return {name, std::move(default_value)};
}

namespace detail {

inline constexpr std::size_t kMaxMethodArgs = 8;  // self included
inline constexpr std::size_t kMaxMethods = 48;    // per extension module

struct MethodRecord {
    std::string qualname;
    std::string doc;
    std::vector<py::str> names;
    std::vector<py::object> defaults;
    MethodBody body;
    PyMethodDef def{};
};

// Records live as long as the process: the descriptors that point at them do.
inline std::array<MethodRecord*, kMaxMethods>& method_records() {
    static auto* records = new std::array<MethodRecord*, kMaxMethods>{};
    return *records;
}

inline std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'" + names[i] + "'";
    }
    return text;
}

inline PyObject* type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return nullptr;
}

// Binds the arguments as the host binds them to `def name(self, <params>)`.
inline PyObject* call_record(const MethodRecord& record, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
    const std::size_t total = record.names.size() + 1;
    const auto given = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) + 1;
    std::array<py::handle, kMaxMethodArgs> bound{};
    if (given > total) {
        std::size_t minimum = 1;
        while (minimum < total && !record.defaults[minimum - 1]) ++minimum;
        const std::string takes = minimum == total ? std::to_string(total)
                                                   : "from " + std::to_string(minimum) + " to " + std::to_string(total);
        return type_error(record.qualname + "() takes " + takes + " positional argument" + (total == 1 ? "" : "s") +
                          " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
    }
    bound[0] = self;
    for (std::size_t i = 1; i < given; ++i) bound[i] = args[i - 1];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t slot = 0;
        for (std::size_t j = 0; j < record.names.size() && slot == 0; ++j) {
            if (key == record.names[j].ptr() || PyUnicode_Compare(key, record.names[j].ptr()) == 0) slot = j + 1;
        }
        if (slot == 0 || bound[slot]) {
            const std::string key_text = py::str(key).cast<std::string>();
            return type_error(record.qualname + (slot == 0 ? "() got an unexpected keyword argument '"
                                                           : "() got multiple values for argument '") +
                              key_text + "'");
        }
        bound[slot] = args[given - 1 + static_cast<std::size_t>(k)];
    }
    std::vector<std::string> missing;
    for (std::size_t j = 0; j < record.names.size(); ++j) {
        if (bound[j + 1]) continue;
        if (record.defaults[j]) {
            bound[j + 1] = record.defaults[j];
        } else {
            missing.push_back(record.names[j].cast<std::string>());
        }
    }
    if (!missing.empty()) {
        return type_error(record.qualname + "() missing " + std::to_string(missing.size()) + " required positional argument" +
                          (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
    }
    return guarded<PyObject*>(nullptr, [&] { return record.body(bound.data()).release().ptr(); });
}

// One C entry per method slot: a method descriptor hands the C function self
// and the arguments but no data of its own.
template <std::size_t N>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return call_record(*method_records()[N], self, args, nargsf, kwnames);
}

template <std::size_t... N>
std::array<PyCFunction, sizeof...(N)> entry_table(std::index_sequence<N...>) {
    return {reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<N>))...};
}
inline const auto kMethodEntries = entry_table(std::make_index_sequence<kMaxMethods>{});

inline std::string text_signature(const char* name, const std::vector<Param>& params) {
    std::string text = std::string(name) + "($self, /";
    for (const auto& p : params) {
        text += std::string(", ") + p.name;
        if (p.default_value) text += "=" + py::repr(p.default_value).cast<std::string>();
    }
    return text + ")\n--\n\n";
}

}  // namespace detail

// `class <name>:` in module m, based on object only, with these class attributes.
inline py::object make_plain_class(const py::module_& m, const char* name, const char* doc,
                                   std::initializer_list<std::pair<const char*, py::object>> attributes) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = doc;
    for (const auto& [key, value] : attributes) ns[key] = value;
    auto type_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    return type_type(name, py::tuple(), ns);
}

// Adds `def <name>(self, <params>)` as a method descriptor (the host calls it
// without making a bound method); returns the descriptor, for `resolves_to`.
inline py::object add_method(py::handle cls, const char* name, std::vector<Param> params, MethodBody body,
                             const char* doc = "") {
    if (params.size() + 1 > detail::kMaxMethodArgs) throw std::length_error("too many parameters");
    auto& records = detail::method_records();
    std::size_t slot = 0;
    while (slot < records.size() && records[slot] != nullptr) ++slot;
    if (slot == records.size()) throw std::length_error("too many methods");
    auto* record = new detail::MethodRecord();
    records[slot] = record;
    record->qualname = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + name;
    record->doc = detail::text_signature(name, params) + doc;
    for (auto& p : params) {
        record->names.push_back(py::reinterpret_steal<py::str>(PyUnicode_InternFromString(p.name)));
        record->defaults.push_back(std::move(p.default_value));
    }
    record->body = std::move(body);
    record->def = {name, detail::kMethodEntries[slot], METH_FASTCALL | METH_KEYWORDS, record->doc.c_str()};
    auto method = py::reinterpret_steal<py::object>(
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &record->def));
    if (!method) throw py::error_already_set();
    py::setattr(cls, name, method);
    return method;
}

// True when `self.<name>` is still the method `own_method` of add_method (no
// override in a subclass or on the instance), so a caller may run it in place
// of a call through the attribute.
inline bool resolves_to(py::handle self, py::handle name, py::handle own_method) {
    PyTypeObject* type = Py_TYPE(self.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    if (_PyType_Lookup(type, name.ptr()) != own_method.ptr()) return false;
    auto dict = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!dict) throw py::error_already_set();
    const int shadowed = PyDict_Contains(dict.ptr(), name.ptr());
    if (shadowed < 0) throw py::error_already_set();
    return shadowed == 0;
}

}  // namespace nimbrel::interop
