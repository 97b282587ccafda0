#include "names.hpp"

namespace nimbrel::velmorat {

// Both live as long as the interpreter: the module is never unloaded.
const Names* detail::loaded_names = nullptr;

namespace {
PyObject* g_module = nullptr;
}  // namespace

void load_names(const py::module_& m) {
    if (detail::loaded_names == nullptr) detail::loaded_names = new Names();
    Py_XDECREF(g_module);
    g_module = py::object(m).release().ptr();
}

py::handle velmorat_module() { return g_module; }

py::object module_global(const py::str& name) {
    return nimbrel::interop::checked(PyObject_GetAttr(g_module, name.ptr()));
}

}  // namespace nimbrel::velmorat
