// The one way every module binds: functions with m.def-style parameter
// tables, plain Python classes whose methods are C++ functions, and
// dataclass-like records.
//
// Each parameter is written once, as a py::arg (with its default where it has
// one); the text signature that inspect.signature reads is made from the same
// table, so names and defaults cannot drift apart.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nimbrel::interop {

namespace py = pybind11;

namespace detail {

inline void append_parameter(std::string& text, const py::arg& a) {
    if (text.back() != '(') text += ", ";
    text += a.name;
}
inline void append_parameter(std::string& text, const py::arg_v& a) {
    if (text.back() != '(') text += ", ";
    text += a.name;
    text += "=";
    text += py::repr(a.value).cast<std::string>();
}
inline void append_parameter(std::string& text, const py::kw_only&) {
    if (text.back() != '(') text += ", ";
    text += "*";
}
template <class T>
void append_parameter(std::string&, const T&) {}  // other pybind11 attributes: not parameters

// "name(a, b=1.0)\n--\n\n<doc>": CPython turns the first part into
// __text_signature__ and the rest into __doc__.
template <class... Args>
std::string signature_doc(const char* name, bool method, const char* doc, const Args&... args) {
    std::string text = std::string(name) + "(";
    if (method) text += "self";
    (append_parameter(text, args), ...);
    return text + ")\n--\n\n" + doc;
}

}  // namespace detail

// `def name(<args>)` in module m: f takes one parameter per py::arg.
template <class F, class... Args>
void def_function(py::module_& m, const char* name, F&& f, const char* doc, const Args&... args) {
    py::options options;
    options.disable_function_signatures();
    const std::string full_doc = detail::signature_doc(name, false, doc, args...);
    m.def(name, std::forward<F>(f), py::doc(full_doc.c_str()), args...);
}

// `class <name>:` in module m, based on object only: instances have an
// ordinary __dict__; the host may subclass it and read or replace any
// attribute, method included.
inline py::object make_plain_class(const py::module_& m, const char* name, const char* doc,
                                   std::initializer_list<std::pair<const char*, py::object>> attributes = {}) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = doc;
    for (const auto& [key, value] : attributes) ns[key] = value;
    auto type_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    return type_type(name, py::tuple(), ns);
}

// `def name(self, <args>)` on cls (a plain class or a record): f takes self
// first, then one parameter per py::arg. Returns the function as stored.
template <class F, class... Args>
py::object def_method(py::handle cls, const char* name, F&& f, const char* doc, const Args&... args) {
    py::options options;
    options.disable_function_signatures();
    const std::string full_doc = detail::signature_doc(name, true, doc, args...);
    // pybind11 takes a function named __init__ for a constructor of one of
    // its own classes; the plain class's initialiser is an ordinary method,
    // so it is made under another name and renamed.
    const bool init = std::string_view(name) == "__init__";
    py::cpp_function method(std::forward<F>(f), py::name(init ? "__init_plain__" : name), py::is_method(cls),
                            py::doc(full_doc.c_str()), args...);
    if (init) {
        PyObject* function = PyInstanceMethod_Check(method.ptr()) ? PyInstanceMethod_GET_FUNCTION(method.ptr())
                                                                  : method.ptr();
        reinterpret_cast<PyCFunctionObject*>(function)->m_ml->ml_name = "__init__";
    }
    py::setattr(cls, name, method);
    return method;
}

// `@staticmethod def name(<args>)` on cls.
template <class F, class... Args>
void def_static(py::handle cls, const char* name, F&& f, const char* doc, const Args&... args) {
    py::options options;
    options.disable_function_signatures();
    const std::string full_doc = detail::signature_doc(name, false, doc, args...);
    py::cpp_function function(std::forward<F>(f), py::name(name), py::scope(cls), py::doc(full_doc.c_str()),
                              args...);
    py::setattr(cls, name, py::staticmethod(function));
}

// One field of a record: its name, its annotation (a type or a text) and its
// default (empty: required). A default that must not be shared between
// instances is given as dataclasses.field(default_factory=...).
struct Field {
    const char* name;
    py::object annotation;
    py::object default_value = py::object();
};

// `@dataclass class <name>:` in module m, with these fields in order: the
// host's dataclass, so construction, equality, repr and mutation behave as
// the host's own records do. Methods are added afterwards with def_method.
inline py::object make_record(const py::module_& m, const char* name, const char* doc,
                              std::initializer_list<Field> fields) {
    py::module_ dataclasses = py::module_::import("dataclasses");
    py::list specs;
    for (const auto& f : fields) {
        if (f.default_value) {
            specs.append(py::make_tuple(f.name, f.annotation, f.default_value));
        } else {
            specs.append(py::make_tuple(f.name, f.annotation));
        }
    }
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = doc;
    return dataclasses.attr("make_dataclass")(name, specs, py::arg("namespace") = ns);
}

}  // namespace nimbrel::interop
