// Right and left arm channel pairs, reported on standard output.
#include "common.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/canif/pairing.hpp"

namespace nimbrel::pellquin {

namespace io = nimbrel::interop;
namespace canif = nimbrel::canif;

namespace {

// Keeps only entries whose startswith("can") is truthy and from which canif::channel_number gets a
// number. canif::pair_channels then judges each pair. Only complete pairs go into the result;
// incomplete ones are printed and dropped.
py::list pair_can_channels(py::handle available_channels) {
    std::vector<canif::DecimalNumber> numbers;
    for (py::handle channel : available_channels) {
        // Anything but text fails here with the host's own error.
        if (!io::truthy(channel.attr("startswith")("can"))) continue;
        const auto name = utf8_of(channel);
        if (!name) continue;  // no number in it either
        if (auto number = canif::channel_number(*name)) numbers.push_back(std::move(*number));
    }
    py::list valid_pairs;
    for (const auto& pair : canif::pair_channels(numbers)) {
        // Names are rebuilt by putting "can" in front of the pair's fields. A pair with right "0"
        // and left "1" gives the tuple ("can0", "can1") and the line "✓ Found valid pair:
        // right_arm can0 - left_arm can1".
        const std::string right = "can" + pair.right, left = "can" + pair.left;
        switch (pair.finding) {
            case canif::PairFinding::complete:
                valid_pairs.append(py::make_tuple(right, left));
                io::print_line(py::str("✓ Found valid pair: right_arm " + right + " - left_arm " + left));
                break;
            // Incomplete findings add nothing to valid_pairs; they only print which side was seen
            // and which was missing.
            case canif::PairFinding::right_only:
                io::print_line(py::str("✗ Incomplete pair: right_arm " + right + " available, but left_arm " + left +
                                       " missing, excluded"));
                break;
            case canif::PairFinding::left_only:
                io::print_line(py::str("✗ Incomplete pair: left_arm " + left + " available, but right_arm " + right +
                                       " missing, excluded"));
                break;
        }
    }
    return valid_pairs;
}

}  // namespace

void register_pairing(py::module_& m) {
    io::def_function(
        m, "pair_can_channels", [](py::object available_channels) { return pair_can_channels(available_channels); },
        "Pair channels 2k (right arm) and 2k + 1 (left arm); a list of (right, left) names in ascending order, "
        "with every pair that has a channel present reported on standard output.",
        py::arg("available_channels"));
}

}  // namespace nimbrel::pellquin
