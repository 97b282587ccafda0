// WeightedMovingFilter, the smoothing of the solver's outputs.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

namespace nimbrel::velmorat {

namespace py = pybind11;

class FilterClass {
public:
    // Defines the class in m.
    static std::shared_ptr<const FilterClass> define(py::module_& m);

    // `filter_object.filter(sample)`, straight into C++ when that is still
    // the class's own method.
    py::object filter(py::handle filter_object, py::handle sample) const;

    // Whether filter_object is one of ours whose `filter` only appends to and
    // drops from a list `buffer` (which the caller may then save and restore).
    py::object own_buffer(py::handle filter_object) const;

    struct Services;
    std::shared_ptr<const Services> names;
    py::object own_filter;  // the function behind `filter`
};

}  // namespace nimbrel::velmorat
