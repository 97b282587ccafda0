// DigitalInputState: the lift drive's digital-input word decoded for the host.
#include <cstdint>
#include <optional>

#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "digital_inputs.hpp"
#include "holvaard.hpp"
#include "nimbrel/canopen/digital_inputs.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace canopen = nimbrel::canopen;

namespace nimbrel::holvaard {

namespace {

// The low 64 bits of an integer, two's complement for a negative one: enough
// for every bit of the 32-bit word.
std::uint64_t low_bits(py::handle integer) {
    // PyNumber_Index accepts only integer-like objects, and the mask keeps the low 64 bits. For
    // example, -1 becomes all 64 bits set and 2**64 + 5 becomes 5, so a word read signed decodes
    // to the same bits as one read unsigned.
    const py::object index = io::checked(PyNumber_Index(integer.ptr()));
    const unsigned long long bits = PyLong_AsUnsignedLongLongMask(index.ptr());
    // The mask returns the all-ones value both on error and for input -1, so only PyErr_Occurred
    // can tell the two apart.
    if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return bits;
}

// The channel 1..6 an int parameter names, compared as the host's int: a
// number however far outside names no input.
std::optional<int> input_channel(py::handle number) {
    // The comparisons use the host's < and >, so a huge int such as 10**30 is simply out of range.
    // The cast to int only happens once the value is known to lie in 1..6; 0 and 7 give nullopt, 3
    // gives 3.
    const auto channel = py::reinterpret_borrow<py::object>(number);
    if (channel < py::int_(canopen::kFirstInputChannel) || channel > py::int_(canopen::kLastInputChannel)) {
        return std::nullopt;
    }
    return channel.cast<int>();
}

// Element k of the tuple is the level of channel kFirstInputChannel + k, which is the indexing
// channel_active uses.
py::tuple si_tuple(const canopen::DigitalInputs& inputs) {
    py::tuple levels(canopen::kInputChannels);
    for (int k = 0; k < canopen::kInputChannels; ++k) levels[k] = py::bool_(inputs.si_levels[k]);
    return levels;
}

}  // namespace

// The si_levels default decodes word 0 with active-low off, and its annotation is tuple[bool,
// ...].
void register_digital_inputs(py::module_& m) {
    const py::object bool_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBool_Type));
    const py::object int_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type));
    const py::object tuple_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyTuple_Type));
    // One shared immutable default: no factory needed.
    const py::tuple all_low = si_tuple(canopen::decode_digital_inputs(0, false));

    py::object cls = io::make_record(
        m, "DigitalInputState",
        "The lift drive's digital inputs: limit and home switches, SI levels of channels 1-6 and the raw word.",
        {{"raw", int_type, py::int_(0)},
         {"cia_not", bool_type, py::bool_(false)},
         {"cia_pot", bool_type, py::bool_(false)},
         {"cia_home", bool_type, py::bool_(false)},
         {"si_levels", tuple_type[py::make_tuple(bool_type, py::ellipsis())], all_low}});
    m.attr("DigitalInputState") = cls;

    // Being a classmethod, from_raw builds the subclass it is called on. raw goes through
    // int_parameter, so a float is truncated first, and the stored raw field is the decoder's
    // value rather than the argument object. All fields are passed by keyword.
    io::def_classmethod(
        cls, "from_raw",
        [](py::object cls, py::object raw, py::object di_active_low) {
            const std::uint64_t word = low_bits(int_parameter(raw));
            const auto inputs = canopen::decode_digital_inputs(word, io::truthy(di_active_low));
            return cls(py::arg("raw") = py::int_(inputs.raw), py::arg("cia_not") = py::bool_(inputs.negative_limit),
                       py::arg("cia_pot") = py::bool_(inputs.positive_limit),
                       py::arg("cia_home") = py::bool_(inputs.home), py::arg("si_levels") = si_tuple(inputs));
        },
        "Decode a digital-input word (read signed or unsigned) into a new record.", py::arg("raw"),
        py::arg("di_active_low") = true);

    // The level is taken from self.raw at each call, not from si_levels, so a raw edited after
    // construction is honored. A channel outside 1..6 gives False.
    io::def_method(
        cls, "physical_di_level_high",
        [](py::object self, py::object channel) {
            const auto number = input_channel(int_parameter(channel));
            if (!number) return false;
            return canopen::physical_di_level_high(low_bits(self.attr("raw")), *number);
        },
        "True when the physical input DI<channel> (1-6) is at high level.", py::arg("channel"));

    io::def_method(
        cls, "physical_di_channel_active",
        [](py::object self, py::object channel, py::object di_active_low) -> py::object {
            // The channel and the polarity are both converted before the range check, so a bad
            // argument raises even for a nonexistent channel.
            const py::object number = int_parameter(channel);
            const bool active_low = io::truthy(di_active_low);
            // An input that does not exist is never active, whatever the polarity.
            if (!input_channel(number)) return py::bool_(false);
            // Going through the attribute honors an override of physical_di_level_high. Active-low
            // returns the negated truth as a bool; active-high returns that method's result
            // unchanged.
            py::object level_high = self.attr("physical_di_level_high")(number);
            if (active_low) return py::bool_(!io::truthy(level_high));
            return level_high;
        },
        "True when the physical input DI<channel> is active under the given polarity; False outside 1-6.",
        py::arg("channel"), py::arg("di_active_low") = true);

    io::def_method(
        cls, "channel_active",
        [](py::object self, py::object channel) -> py::object {
            // This method reads the stored si_levels, not raw, so a record built by hand answers
            // with whatever it holds. Channel 1 maps to element 0.
            const auto number = input_channel(int_parameter(channel));
            if (!number) return py::bool_(false);
            return self.attr("si_levels")[py::int_(*number - canopen::kFirstInputChannel)];
        },
        "The SI level of the channel (1-6) as stored, or False.", py::arg("channel"));
}

}  // namespace nimbrel::holvaard
