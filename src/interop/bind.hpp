// The one way every module binds: functions with m.def-style parameter
// tables, plain Python classes whose methods are C++ functions, and
// dataclass-like records.
//
// Each parameter is written once, as a py::arg (with its default where it has
// one); the binding of a call (with the host's TypeError texts) and the text
// signature that inspect.signature reads are made from the same table, so
// names and defaults cannot drift apart. Parameters are py::object (or
// anything py::cast makes from one); the body converts them with the host's
// rules where the behaviour needs it. A py::args or py::kwargs parameter
// (last, in that order) takes the rest, as *args and **kwargs do.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "interop/callable.hpp"

namespace nimbrel::interop {

namespace py = pybind11;

namespace detail {

struct ParameterTable {
    std::string text = "(";
    std::vector<py::str> names;
    std::vector<py::object> defaults;
    std::size_t positional = 0;
    bool keyword_only = false;

    void add(const char* name, py::object default_value) {
        if (text.size() > 1) text += ", ";
        text += name;
        if (default_value) text += "=" + py::repr(default_value).cast<std::string>();
        PyObject* interned = PyUnicode_InternFromString(name);
        if (interned == nullptr) throw py::error_already_set();
        names.push_back(py::reinterpret_steal<py::str>(interned));
        defaults.push_back(std::move(default_value));
        if (!keyword_only) ++positional;
    }
    void add(const py::arg_v& a) { add(a.name, a.value); }
    void add(const py::arg& a) { add(a.name, py::object()); }
    void add(const py::kw_only&) {
        text += text.size() > 1 ? ", *" : "*";
        keyword_only = true;
    }
};

template <class T>
struct Traits : Traits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) const> {
    using result = R;
    using arguments = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...)> : Traits<R (C::*)(A...) const> {};
template <class R, class... A>
struct Traits<R (*)(A...)> {
    using result = R;
    using arguments = std::tuple<A...>;
};

template <class T>
T argument(PyObject* value) {
    using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<py::handle, Plain>) {
        return py::handle(value);
    } else if constexpr (std::is_base_of_v<py::handle, Plain>) {
        return py::reinterpret_borrow<Plain>(value);
    } else {
        return py::cast<Plain>(py::handle(value));
    }
}

// The body: the function called with one converted argument per parameter.
template <class F, std::size_t... I>
Body make_body(F&& f, std::index_sequence<I...>) {
    using T = Traits<std::decay_t<F>>;
    return [f = std::forward<F>(f)](PyObject* const* args) -> PyObject* {
        if constexpr (std::is_void_v<typename T::result>) {
            f(argument<std::tuple_element_t<I, typename T::arguments>>(args[I])...);
            Py_RETURN_NONE;
        } else if constexpr (std::is_base_of_v<py::handle, std::decay_t<typename T::result>>) {
            return py::object(f(argument<std::tuple_element_t<I, typename T::arguments>>(args[I])...)).release().ptr();
        } else {
            return py::cast(f(argument<std::tuple_element_t<I, typename T::arguments>>(args[I])...)).release().ptr();
        }
    };
}

template <class T, class Tuple>
struct Counts;
template <class T, class... A>
struct Counts<T, std::tuple<A...>> {
    static constexpr std::size_t value = (std::size_t{0} + ... + std::is_same_v<T, std::decay_t<A>>);
};

// Which parameter the binder hands the first argument of f: the instance,
// the class, or none.
enum class Receiver { none, self, cls };

template <class F, class... Args>
py::object make(py::handle scope, const char* name, Receiver receiver, F&& f, const char* doc,
                const Args&... args) {
    using Arguments = typename Traits<std::decay_t<F>>::arguments;
    constexpr bool star_args = Counts<py::args, Arguments>::value == 1;
    constexpr bool star_kwargs = Counts<py::kwargs, Arguments>::value == 1;
    ParameterTable table;
    if (receiver != Receiver::none) table.add(receiver == Receiver::self ? "self" : "cls", py::object());
    (table.add(args), ...);
    if (star_args) table.text += table.text.size() > 1 ? ", *args" : "*args";
    if (star_kwargs) table.text += table.text.size() > 1 ? ", **kwargs" : "**kwargs";
    table.text += ")";
    constexpr std::size_t arity = std::tuple_size_v<Arguments>;
    if (arity != table.names.size() + star_args + star_kwargs) {
        throw std::logic_error(std::string(name) + ": parameter table and function differ");
    }
    CallableSpec spec;
    spec.name = name;
    const bool in_class = PyType_Check(scope.ptr());
    spec.qualname = in_class ? py::str(scope.attr("__qualname__")).cast<std::string>() + "." + name : name;
    spec.doc = doc;
    spec.text_signature = table.text;
    spec.names = std::move(table.names);
    spec.defaults = std::move(table.defaults);
    spec.positional = table.positional;
    spec.star_args = star_args;
    spec.star_kwargs = star_kwargs;
    spec.method = receiver != Receiver::none;
    spec.module_name = in_class ? py::object(scope.attr("__module__")) : py::object(scope.attr("__name__"));
    spec.body = make_body(std::forward<F>(f), std::make_index_sequence<arity>{});
    return make_callable(std::move(spec));
}

}  // namespace detail

// `def name(<args>)` in module m: f takes one parameter per py::arg.
template <class F, class... Args>
py::object def_function(py::module_& m, const char* name, F&& f, const char* doc, const Args&... args) {
    py::object function = detail::make(m, name, detail::Receiver::none, std::forward<F>(f), doc, args...);
    m.attr(name) = function;
    return function;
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
    py::object method = detail::make(cls, name, detail::Receiver::self, std::forward<F>(f), doc, args...);
    py::setattr(cls, name, method);
    return method;
}

// `@staticmethod def name(<args>)` on cls.
template <class F, class... Args>
void def_static(py::handle cls, const char* name, F&& f, const char* doc, const Args&... args) {
    py::object function = detail::make(cls, name, detail::Receiver::none, std::forward<F>(f), doc, args...);
    py::setattr(cls, name, py::staticmethod(function));
}

// `@classmethod def name(cls, <args>)` on cls: f takes the class first.
template <class F, class... Args>
void def_classmethod(py::handle cls, const char* name, F&& f, const char* doc, const Args&... args) {
    py::object function = detail::make(cls, name, detail::Receiver::cls, std::forward<F>(f), doc, args...);
    py::setattr(cls, name, py::reinterpret_steal<py::object>(PyClassMethod_New(function.ptr())));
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
