/*
 * Implements the Python callables that the binding helpers create: a function type and a method
 * type, each instance holding a heap CallableSpec and invoked through vectorcall. A call first
 * binds the positional and keyword arguments into one array of slots in the spec's parameter
 * order. Binding fills defaults, collects any *args tuple and **kwargs dict, and raises the host's
 * TypeError texts. The spec's body then runs on that array, with C++ exceptions turned into Python
 * errors. The method type binds to the instance it is read from, while the function type never
 * binds.
 */
#include "interop/callable.hpp"

#include <structmember.h>

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

namespace nimbrel::interop::detail {

namespace {

// Sizes the slot array in callable_vectorcall. make_callable rejects any spec whose names plus the
// two rest slots exceed it, so binding never writes past the end.
constexpr std::size_t kMaxParameters = 64;  // self, *args and **kwargs included

// tp_vectorcall_offset points at the vectorcall field. The object owns spec and frees it in
// dealloc, and holds a strong reference to module_name, which the GC visits.
struct CallableObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    CallableSpec* spec;
    PyObject* module_name;  // __module__
};

PyObject* type_error(const std::string& text) {
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return nullptr;
}

// plural(1, "argument") gives "1 argument"; plural(3, "argument") gives "3 arguments".
std::string plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// 'a', 'a' and 'b', 'a', 'b', and 'c': the host's list of missing names.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names give 'a', 'b', and 'c'; exactly two give 'a' and 'b' with no comma.
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'" + names[i] + "'";
    }
    return text;
}

// True with the TypeError set when a required argument in [from, to) is missing.
bool missing(const CallableSpec& spec, std::size_t from, std::size_t to, PyObject* const* bound, const char* kind) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < to; ++i) {
        if (!bound[i]) names.push_back(py::str(spec.names[i]).cast<std::string>());
    }
    if (names.empty()) return false;
    // For example: "f() missing 2 required positional arguments: 'a' and 'b'".
    type_error(spec.qualname + "() missing " + std::to_string(names.size()) + " required " + kind +
                      " argument" + (names.size() == 1 ? "" : "s") + ": " + quoted_list(names));
    return true;
}

// Binds the call as the host binds it to `def name(<names>)`, in the host's
// order of checks; returns false with the TypeError set.
// *args and **kwargs, when the function has them, are made here and owned by
// the call.
struct Rest {
    py::object args, kwargs;
};

// args holds the given positional values followed by one value per name in kwnames. On success,
// bound holds one borrowed pointer per named parameter, then the *args and **kwargs objects that
// rest owns.
bool bind(const CallableSpec& spec, PyObject* const* args, std::size_t given, PyObject* kwnames, PyObject** bound,
          Rest& rest) {
    const std::size_t total = spec.names.size();
    PyObject* const* keyword_values = args + given;
    if (spec.star_args) {
        // With positional = 2 and given = 5, extra = 3 values go into the tuple and given becomes
        // 2, so the too-many check below never fires. Py_NewRef is needed because PyTuple_SET_ITEM
        // steals the reference.
        const std::size_t extra = given > spec.positional ? given - spec.positional : 0;
        given -= extra;
        rest.args = py::reinterpret_steal<py::object>(PyTuple_New(static_cast<Py_ssize_t>(extra)));
        if (!rest.args) return false;
        for (std::size_t i = 0; i < extra; ++i) {
            PyTuple_SET_ITEM(rest.args.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(args[given + i]));
        }
    }
    if (spec.star_kwargs) {
        rest.kwargs = py::dict();
    }
    // Without *args, surplus positional values stay unbound here. They are reported only after the
    // keywords are checked, so a bad keyword is the error raised first.
    for (std::size_t i = 0; i < given && i < spec.positional; ++i) bound[i] = args[i];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    std::size_t keyword_only_given = 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // slot == total means not found. Names are interned, so a pointer match usually succeeds,
        // and the string comparison is the fallback for keys that are not the same object.
        std::size_t slot = total;
        for (std::size_t j = 0; j < total && slot == total; ++j) {
            if (key == spec.names[j].ptr()) slot = j;
        }
        for (std::size_t j = 0; j < total && slot == total; ++j) {
            if (PyUnicode_Compare(key, spec.names[j].ptr()) == 0) slot = j;
        }
        if (slot == total && spec.star_kwargs) {
            if (PyDict_SetItem(rest.kwargs.ptr(), key, keyword_values[k]) < 0) return false;
            continue;
        }
        if (slot == total) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", spec.qualname.c_str(), key);
            return false;
        }
        // The slot was already filled by a positional value or an earlier keyword.
        if (bound[slot]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'", spec.qualname.c_str(), key);
            return false;
        }
        bound[slot] = keyword_values[k];
        // Counted only for the "(and N keyword-only arguments)" part of the too-many message.
        if (slot >= spec.positional) ++keyword_only_given;
    }
    if (given > spec.positional) {
        std::size_t minimum = 0;
        while (minimum < spec.positional && !spec.defaults[minimum]) ++minimum;
        // minimum counts the leading parameters without defaults. With two positional parameters
        // where only the second has a default, three given yields "takes from 1 to 2 positional
        // arguments but 3 were given".
        const std::string takes = minimum == spec.positional
                                      ? plural(spec.positional, "positional argument")
                                      : "from " + std::to_string(minimum) + " to " + std::to_string(spec.positional) +
                                            " positional arguments";
        std::string were = keyword_only_given == 0
                               ? std::to_string(given) + (given == 1 ? " was" : " were")
                               : plural(given, "positional argument") + " (and " +
                                     plural(keyword_only_given, "keyword-only argument") + ") were";
        type_error(spec.qualname + "() takes " + takes + " but " + were + " given");
        return false;
    }
    bool any_missing = false;
    for (std::size_t j = 0; j < total; ++j) {
        if (bound[j]) continue;
        if (spec.defaults[j]) {
            // Defaults are borrowed from the spec, which outlives the call.
            bound[j] = spec.defaults[j].ptr();
        } else {
            any_missing = true;
        }
    }
    if (any_missing) {
        // Missing positional arguments are reported before missing keyword-only ones, and only the
        // first group that has gaps raises.
        if (missing(spec, 0, spec.positional, bound, "positional")) return false;
        if (missing(spec, spec.positional, total, bound, "keyword-only")) return false;
    }
    std::size_t next = total;
    // The rest objects take the slots right after the named ones, matching the parameter order the
    // body unpacks by index.
    if (spec.star_args) bound[next++] = rest.args.ptr();
    if (spec.star_kwargs) bound[next] = rest.kwargs.ptr();
    return true;
}

PyObject* callable_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    const CallableSpec& spec = *reinterpret_cast<CallableObject*>(self)->spec;
    // Only the slots this callable uses are cleared: a call is on every hot path.
    std::array<PyObject*, kMaxParameters> bound;
    // Clearing covers the names plus the two rest slots, because bind treats a non-null slot as
    // already filled.
    std::fill_n(bound.begin(), spec.names.size() + 2, nullptr);
    Rest rest;
    // PyVectorcall_NARGS strips the offset flag from the count.
    if (!bind(spec, args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)), kwnames, bound.data(), rest)) {
        return nullptr;
    }
    // rest stays alive until the body returns, which keeps the borrowed *args and **kwargs
    // pointers in bound valid.
    return translate_exceptions([&] { return spec.body(bound.data()); });
}

void callable_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<CallableObject*>(self);
    // Untracking comes before clearing, so the GC never traverses a half-torn-down object.
    PyObject_GC_UnTrack(self);
    Py_CLEAR(object->module_name);
    delete object->spec;
    PyObject_GC_Del(self);
}

int callable_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<CallableObject*>(self)->module_name);
    return 0;
}

// A method is bound to the instance it is read from; a function never is, as
// a builtin function is not.
PyObject* method_get(PyObject* self, PyObject* instance, PyObject*) {
    // Read from the class (no instance, or None), the method is returned itself; read from an
    // instance, it becomes a bound method with that instance as self.
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}
PyObject* function_get(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

const CallableSpec& spec_of(PyObject* self) { return *reinterpret_cast<CallableObject*>(self)->spec; }
PyObject* get_name(PyObject* self, void*) { return PyUnicode_FromString(spec_of(self).name.c_str()); }
PyObject* get_qualname(PyObject* self, void*) { return PyUnicode_FromString(spec_of(self).qualname.c_str()); }
PyObject* get_doc(PyObject* self, void*) { return PyUnicode_FromString(spec_of(self).doc.c_str()); }
PyObject* get_text_signature(PyObject* self, void*) {
    return PyUnicode_FromString(spec_of(self).text_signature.c_str());
}

PyObject* callable_repr(PyObject* self) {
    const CallableSpec& spec = spec_of(self);
    return PyUnicode_FromFormat(spec.method ? "<method '%s'>" : "<function %s>", spec.qualname.c_str());
}

PyGetSetDef kGetSet[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMemberDef kMembers[] = {
    {"__module__", T_OBJECT, offsetof(CallableObject, module_name), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(CallableObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Builds a static type at load time. Its refcount is set to 1 as static types require. tp_call
// routes ordinary calls to the vectorcall slot.
PyTypeObject make_type(const char* name, descrgetfunc get, unsigned long extra_flags) {
    PyTypeObject type{};
    Py_SET_REFCNT(&type, 1);
    type.tp_name = name;
    type.tp_basicsize = sizeof(CallableObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | extra_flags;
    type.tp_dealloc = callable_dealloc;
    type.tp_traverse = callable_traverse;
    type.tp_vectorcall_offset = offsetof(CallableObject, vectorcall);
    type.tp_call = PyVectorcall_Call;
    type.tp_descr_get = get;
    type.tp_getset = kGetSet;
    type.tp_members = kMembers;
    type.tp_repr = callable_repr;
    return type;
}

PyTypeObject* ready(PyTypeObject* type) {
    // Readying happens on first use rather than at static initialisation, when the interpreter may
    // not be running yet.
    if (!(type->tp_flags & Py_TPFLAGS_READY) && PyType_Ready(type) < 0) throw py::error_already_set();
    return type;
}

PyTypeObject function_type = make_type("nimbrel_driver._lib.function", function_get, 0);
// Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter call the method with the instance as its first
// argument without creating a bound-method object.
PyTypeObject method_type = make_type("nimbrel_driver._lib.method", method_get, Py_TPFLAGS_METHOD_DESCRIPTOR);

}  // namespace

py::object make_callable(CallableSpec spec) {
    // The + 2 accounts for the *args and **kwargs slots.
    if (spec.names.size() + 2 > kMaxParameters) throw std::length_error(spec.qualname + ": too many parameters");
    PyTypeObject* type = ready(spec.method ? &method_type : &function_type);
    auto* object = PyObject_GC_New(CallableObject, type);
    if (object == nullptr) throw py::error_already_set();
    object->vectorcall = callable_vectorcall;
    // Ownership of the module name moves from the spec into the object.
    object->module_name = spec.module_name.release().ptr();
    object->spec = new CallableSpec(std::move(spec));
    PyObject_GC_Track(reinterpret_cast<PyObject*>(object));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(object));
}

// Catch order matters: error_already_set and the standard exceptions all derive from
// std::exception, so the catch-all std::exception handler must stay after the more specific ones.
// bad_alloc maps to MemoryError, out_of_range to IndexError, overflow_error to OverflowError, the
// other listed standard errors to ValueError, and anything else to RuntimeError.
PyObject* translate_exceptions(const std::function<PyObject*()>& body) noexcept {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::domain_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::length_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::range_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
    return nullptr;
}

}  // namespace nimbrel::interop::detail
