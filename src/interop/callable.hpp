// The callable objects that bind.hpp makes: a function or method whose body is
// C++, bound to its arguments as the host binds a call to a `def` with the
// same parameters (same TypeError texts), called by vectorcall.
//
// Methods are method descriptors: `obj.name(...)` binds self without a bound
// method object, the class's attribute is the function itself, and
// inspect.signature reads __text_signature__ for functions, methods and the
// classes whose __init__ is one.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrel::interop::detail {

namespace py = pybind11;

// A body takes the bound arguments (self first for a method), one per
// parameter, defaults filled in; it answers a new reference or nullptr with
// the Python error set.
using Body = std::function<PyObject*(PyObject* const* arguments)>;

struct CallableSpec {
    std::string name;
    std::string qualname;
    std::string doc;             // without the signature
    std::string text_signature;  // "(a, b=1.0)"
    std::vector<py::str> names;  // interned, self included for a method
    std::vector<py::object> defaults;  // empty: required
    std::size_t positional = 0;  // how many may be given by position (before `*`)
    bool star_args = false;      // the rest of the positional arguments, as a tuple after the names
    bool star_kwargs = false;    // the other keyword arguments, as a dict after that
    bool method = false;
    py::object module_name;
    Body body;
};

// A new function (method == false) or method descriptor (method == true).
py::object make_callable(CallableSpec spec);

// Runs a body: C++ exceptions become the Python error as pybind11's default
// translation makes them.
PyObject* translate_exceptions(const std::function<PyObject*()>& body) noexcept;

}  // namespace nimbrel::interop::detail
