// SDO client: one expedited transfer per call on a raw CAN socket of its own,
// and the frame, id and value helpers around it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "drathix.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/frame.hpp"
#include "nimbrel/canopen/sdo.hpp"
#include "nimbrel/canopen/values.hpp"

namespace nimbrel::drathix {

namespace io = nimbrel::interop;
namespace co = nimbrel::canopen;

// Goes through the module's `socket` attribute at each call, so whatever object the host has put
// under that name opens the socket. The socket comes back unbound and open; transfer closes it
// through closing.
py::object open_raw_can_socket(const py::module_& m) {
    py::object socket = m.attr("socket");
    return socket.attr("socket")(socket.attr("AF_CAN"), socket.attr("SOCK_RAW"), socket.attr("CAN_RAW"));
}

// Calls the function bound as `sdo_read_um`, not the C++ one directly, so a host's replacement
// under that name serves every read made here. It yields None when no usable answer came.
py::object sdo_read(const py::module_& m, py::handle can_interface, py::handle node_id, const co::um::Object& object,
                    py::handle timeout) {
    return m.attr("sdo_read_um")(can_interface, node_id, object.index, object.subindex, py::arg("timeout") = timeout);
}

// Also goes through the module's bound `sdo_write_um`. `size` is the byte count, 1, 2 or 4, and
// the result is the host's truth value of a confirmed download.
py::object sdo_write(const py::module_& m, py::handle can_interface, py::handle node_id, const co::um::Object& object,
                     py::handle value, int size, py::handle timeout) {
    return m.attr("sdo_write_um")(can_interface, node_id, object.index, object.subindex, value, size,
                                  py::arg("timeout") = timeout);
}

// A raw CAN socket binds to a one-element address tuple holding the interface name. On every
// failure the socket is closed before the error leaves, so the caller never owns a half-bound
// socket.
void bind_raw_can_socket(py::handle sock, py::handle can_interface) {
    try {
        sock.attr("bind")(py::make_tuple(can_interface));
    } catch (py::error_already_set& e) {
        // Only an OSError is reworded. Any other error, such as a TypeError for a bad interface
        // value, leaves unchanged.
        if (!e.matches(PyExc_OSError)) {
            sock.attr("close")();
            throw;
        }
        // The error value is taken before the close, so the RuntimeError can still name it and
        // chain from it.
        py::object error = e.value();
        sock.attr("close")();
        io::raise_from_handler(py::handle(PyExc_RuntimeError), error,
                               io::format("无法绑定 CAN 接口 {}: {}", can_interface, error));
    }
}

// A receive timeout is not an error here: it becomes a Receipt with timed_out set and no frame.
// Other errors propagate.
Receipt receive_frame(py::handle sock) {
    py::object raw;
    try {
        raw = sock.attr("recv")(co::kKernelFrameSize);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_TimeoutError)) return {true, std::nullopt};
        throw;
    }
    // PyBytes_FromObject accepts any bytes-like result of recv and copies it, so the view below
    // stays valid while `frame` lives.
    const py::bytes frame = io::checked(PyBytes_FromObject(raw.ptr()));
    const std::string_view bytes = frame;
    // When the bytes do not unpack as a kernel frame, the Receipt has no frame and is not timed
    // out; transfer skips it and keeps waiting.
    return {false, co::unpack_kernel_frame(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))};
}

double receive_deadline(py::handle timeout) {
    // The host's own addition is used, so any number it adds to a float serves as a timeout. For
    // example, a wall time of 100.0 and a timeout of 0.2 give 100.2.
    const py::object deadline = io::checked(PyNumber_Add(py::float_(io::wall_time()).ptr(), timeout.ptr()));
    return io::real_number(deadline);
}

namespace {

// Looked up at each call, so struct.error is the class the host's struct module currently has.
py::object struct_error() { return py::module_::import("struct").attr("error"); }

// The low 16 bits of an integer index, as `index & 0xFFFF` would give them.
std::uint16_t index_bits(py::handle index) {
    // `__index__` refuses floats with a TypeError. The mask follows Python semantics: 0x16064
    // gives 0x6064, and -1 gives 0xFFFF.
    const py::object integer = io::checked(PyNumber_Index(index.ptr()));
    const py::object low = io::checked(PyNumber_And(integer.ptr(), py::int_(0xFFFF).ptr()));
    return static_cast<std::uint16_t>(low.cast<long>());
}

// A subindex travels unmasked in one byte.
std::uint8_t subindex_byte(py::handle subindex) {
    const py::object integer = io::checked(PyNumber_Index(subindex.ptr()));
    // Range 0..255 with no mask. For example, 256 raises OverflowError rather than wrapping to 0.
    if (integer < py::int_(0)) io::raise_text(PyExc_OverflowError, "can't convert negative int to unsigned");
    if (integer > py::int_(0xFF)) io::raise_text(PyExc_OverflowError, "int too big to convert");
    return static_cast<std::uint8_t>(integer.cast<long>());
}

// The 32-bit two's complement pattern of an integer value; its low `size`
// bytes are what goes out. The bytes are shifted out of the value, so what
// cannot be shifted is refused with the host's own text.
std::uint32_t value_bits(py::handle value) {
    // `value >> 0` leaves an int as it is and makes the host refuse anything that cannot be
    // shifted. The mask then yields two's complement: -1 gives 0xFFFFFFFF and -2 gives 0xFFFFFFFE.
    const py::object shifted = io::checked(PyNumber_Rshift(value.ptr(), py::int_(0).ptr()));
    const py::object low = io::checked(PyNumber_And(shifted.ptr(), py::int_(0xFFFFFFFFu).ptr()));
    return static_cast<std::uint32_t>(low.cast<unsigned long>());
}

using BuildRequest = co::FrameData (*)(py::handle index, py::handle subindex, py::handle value, py::handle size,
                                       std::uint16_t& index_sent, std::uint8_t& subindex_sent);

// Value and size are ignored for an upload. The index and subindex actually sent are handed back
// so the response can be matched against them.
co::FrameData read_request(py::handle index, py::handle subindex, py::handle, py::handle, std::uint16_t& index_sent,
                           std::uint8_t& subindex_sent) {
    index_sent = index_bits(index);
    subindex_sent = subindex_byte(subindex);
    return co::encode_sdo_read(index_sent, subindex_sent);
}

[[noreturn]] void raise_bad_size(py::handle size) {
    io::raise(py::handle(PyExc_ValueError), io::format("size 必须是 1, 2, 或 4，当前为 {}", size));
}

// The byte count of a size already compared equal to 1, 2 or 4: a 2.0 still
// is no byte count, and an integer is held to its own value, not to what its
// comparison said.
std::uint8_t download_size(py::handle size) {
    // A float such as 2.0 passes sdo_write_um's equality check but fails `__index__` here with a
    // TypeError. An integer outside what download_command accepts gets the size ValueError.
    const auto bytes = io::int64_within(io::checked(PyNumber_Index(size.ptr())));
    if (!bytes || !co::download_command(*bytes)) raise_bad_size(size);
    return static_cast<std::uint8_t>(*bytes);
}

// Checks run in order: index, subindex, size, value. All of them happen before anything is sent.
co::FrameData write_request(py::handle index, py::handle subindex, py::handle value, py::handle size,
                            std::uint16_t& index_sent, std::uint8_t& subindex_sent) {
    index_sent = index_bits(index);
    subindex_sent = subindex_byte(subindex);
    const std::uint8_t bytes = download_size(size);
    return co::encode_sdo_write(index_sent, subindex_sent, value_bits(value), bytes);
}

py::bytes frame_bytes(const co::FrameData& data) {
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// One transfer: the accepted response, or nothing when none came in time.
std::optional<co::FrameData> transfer(const py::module_& m, py::handle can_interface, py::handle node_id,
                                      py::handle index, py::handle subindex, py::handle value, py::handle size,
                                      py::handle timeout, BuildRequest build) {
    // The node id is checked before a socket exists, so a bad id opens nothing.
    const py::int_ node = check_node_id(node_id);
    py::object sock = open_raw_can_socket(m);
    // On the socket before the request: a timeout it refuses sends nothing.
    set_receive_timeout(sock, timeout);
    bind_raw_can_socket(sock, can_interface);
    // closing closes the socket whether the body returns or raises, including errors from building
    // the request.
    return closing(sock, [&]() -> std::optional<co::FrameData> {
        // The ids and the frame packing go through the module's bound `_get_sdo_ids` and
        // `_pack_can_frame`. The request goes out on "tx", and only "rx" is accepted back.
        const py::object ids = m.attr("_get_sdo_ids")(node);
        std::uint16_t index_sent = 0;
        std::uint8_t subindex_sent = 0;
        const co::FrameData request = build(index, subindex, value, size, index_sent, subindex_sent);
        sock.attr("send")(m.attr("_pack_can_frame")(ids["tx"], frame_bytes(request)));
        const py::object response_id = ids["rx"];
        // The deadline starts after the send, so time spent building and sending does not shorten
        // the wait.
        const double deadline = receive_deadline(timeout);
        // The deadline is tested before each receive; each receive may wait a whole timeout.
        while (io::wall_time() < deadline) {
            const Receipt receipt = receive_frame(sock);
            // A single receive that times out ends the transfer, even when the deadline has not
            // passed yet.
            if (receipt.timed_out) return std::nullopt;
            const auto& frame = receipt.frame;
            // Traffic from other ids, and frames that did not unpack, are skipped. Only the
            // deadline bounds how long such frames keep the loop going.
            if (!frame || !py::int_(frame->can_id).equal(response_id)) continue;
            // A response from the right node that echoes a different object is ignored, so a late
            // answer to an earlier transfer is not taken for this one.
            if (!co::echoes_object(frame->data, index_sent, subindex_sent)) continue;
            return frame->data;
        }
        // Reached only when frames kept arriving until the deadline passed, none of them a match.
        return std::nullopt;
    });
}

py::object sdo_read_um(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle index,
                       py::handle subindex, py::handle timeout) {
    // Value and size do not apply to an upload, so None is passed for both.
    const auto response = transfer(m, can_interface, node_id, index, subindex, py::none(), py::none(), timeout,
                                   &read_request);
    if (!response) return py::none();
    // The answer may have arrived and still yield no value when decode_upload refuses it. That
    // reads as None, the same as silence.
    const auto value = co::decode_upload(*response);
    return value ? py::object(py::int_(*value)) : py::object(py::none());
}

py::object sdo_write_um(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle index,
                        py::handle subindex, py::handle value, py::handle size, py::handle timeout) {
    // Compared by value, before any socket exists.
    bool valid = false;
    // The check short-circuits at the first match. A size of 3 raises the size ValueError right
    // here.
    for (int allowed : {1, 2, 4}) valid = valid || size.equal(py::int_(allowed));
    if (!valid) raise_bad_size(size);
    const auto response = transfer(m, can_interface, node_id, index, subindex, value, size, timeout, &write_request);
    // True only when a matching response came and it confirms the download. A timeout and a
    // refusal both give False.
    return py::bool_(response && co::download_confirmed(*response));
}

py::object pack_can_frame(py::handle can_id, py::handle data) {
    // The host's struct packing: its error class and texts.
    PyObject* integer = PyNumber_Index(can_id.ptr());
    if (integer == nullptr) {
        PyErr_Clear();
        io::raise(struct_error(), "required argument is not an integer");
    }
    const auto id = py::reinterpret_steal<py::object>(integer);
    // Unsigned 32-bit range, so -1 and 0x100000000 are both refused.
    if (id < py::int_(0) || id > py::int_(0xFFFFFFFFu)) io::raise(struct_error(), "argument out of range");
    // Only bytes and bytearray are accepted. Other buffer types such as memoryview raise
    // struct.error.
    if (!PyBytes_Check(data.ptr()) && !PyByteArray_Check(data.ptr())) {
        io::raise(struct_error(), "argument for 's' must be a bytes object");
    }
    const std::string_view bytes = PyBytes_Check(data.ptr())
                                       ? std::string_view(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()))
                                       : std::string_view(PyByteArray_AS_STRING(data.ptr()),
                                                          PyByteArray_GET_SIZE(data.ptr()));
    // Padding or cutting the data to eight bytes is left to pack_kernel_frame.
    const auto frame = co::pack_kernel_frame(
        id.cast<std::uint32_t>(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return py::bytes(reinterpret_cast<const char*>(frame.data()), frame.size());
}

py::object decode_signed(py::handle raw, py::handle bits) {
    // sign = 1 << (bits - 1), full = 1 << bits: the host's shifts, so a width
    // of 0 or one that is no integer fails as the host's arithmetic does.
    const py::int_ one(1);
    const py::object sign =
        io::checked(PyNumber_Lshift(one.ptr(), io::checked(PyNumber_Subtract(bits.ptr(), one.ptr())).ptr()));
    // With bits 16: sign is 0x8000 and full is 0x10000. A width of 0 makes `1 << -1` raise
    // ValueError.
    const py::object full = io::checked(PyNumber_Lshift(one.ptr(), bits.ptr()));
    // Bits above the width are dropped first, negative values as the host's `&` does.
    const py::object low =
        io::checked(PyNumber_And(raw.ptr(), io::checked(PyNumber_Subtract(full.ptr(), one.ptr())).ptr()));
    // `low` is masked to `width` bits and is never negative, so for widths up to 64 it fits in
    // uint64. For example, raw 0xFFFF with 16 bits gives -1, and 0x7FFF gives 32767.
    const std::int64_t width = io::int64_of(bits);
    if (width <= 64) return py::int_(co::decode_signed(low.cast<std::uint64_t>(), static_cast<unsigned>(width)));
    // Wider than any object: the same reading on the host's ints.
    if (io::truthy(io::checked(PyNumber_And(low.ptr(), sign.ptr())))) {
        return io::checked(PyNumber_Subtract(low.ptr(), full.ptr()));
    }
    return low;
}

py::object get_sdo_ids(py::handle node_id) {
    py::dict ids;
    // Host addition with no node-id check: each COB-ID is its base plus the id as given.
    ids["tx"] = io::checked(PyNumber_Add(py::int_(co::kSdoRequestBase).ptr(), node_id.ptr()));
    ids["rx"] = io::checked(PyNumber_Add(py::int_(co::kSdoResponseBase).ptr(), node_id.ptr()));
    ids["pdo1"] = io::checked(PyNumber_Add(py::int_(co::kTpdo1Base).ptr(), node_id.ptr()));
    return ids;
}

py::object flush_can_rx(py::handle sock, py::handle timeout, py::handle max_frames) {
    // The timeout stays set on the socket after this returns.
    sock.attr("settimeout")(timeout);
    const std::int64_t count = io::int64_of(max_frames);
    // Frames are read and discarded, stopping at the first receive timeout. When max_frames is 0
    // or less, nothing is read.
    for (std::int64_t i = 0; i < count; ++i) {
        if (receive_frame(sock).timed_out) break;
    }
    return py::none();
}

}  // namespace

void register_sdo(py::module_& m) {
    // Read once, at registration. Later changes to SDO_TIMEOUT do not move these defaults.
    const py::object default_timeout = m.attr("SDO_TIMEOUT");
    io::def_function(
        m, "sdo_read_um",
        [m](py::object can_interface, py::object node_id, py::object index, py::object subindex, py::object timeout) {
            return sdo_read_um(m, can_interface, node_id, index, subindex, timeout);
        },
        "Read one object of a drive by expedited SDO upload; the value as an unsigned int, or None.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("index"), py::arg("subindex"),
        py::arg("timeout") = default_timeout);
    io::def_function(
        m, "sdo_write_um",
        [m](py::object can_interface, py::object node_id, py::object index, py::object subindex, py::object value,
            py::object size, py::object timeout) {
            return sdo_write_um(m, can_interface, node_id, index, subindex, value, size, timeout);
        },
        "Write value in size bytes (1, 2 or 4) into one object by expedited SDO download; True when confirmed.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("index"), py::arg("subindex"), py::arg("value"),
        py::arg("size"), py::arg("timeout") = default_timeout);
    io::def_function(m, "_get_sdo_ids", [](py::object node_id) { return get_sdo_ids(node_id); },
                     "The COB-IDs of a drive: SDO request, SDO response, TPDO1.", py::arg("node_id"));
    io::def_function(m, "_pack_can_frame", [](py::object can_id, py::object data) { return pack_can_frame(can_id, data); },
                     "The kernel's 16-byte classic CAN frame: data filled or cut to 8 bytes, length code 8.",
                     py::arg("can_id"), py::arg("data") = py::bytes(std::string(8, '\0')));
    io::def_function(m, "_decode_signed", [](py::object raw, py::object bits) { return decode_signed(raw, bits); },
                     "Two's-complement reading of the low bits of an unsigned value.", py::arg("raw"), py::arg("bits"));
    io::def_function(
        m, "_flush_can_rx",
        [](py::object sock, py::object timeout, py::object max_frames) { return flush_can_rx(sock, timeout, max_frames); },
        "Drain the receive queue of a CAN socket, up to max_frames frames.", py::arg("sock"),
        py::arg("timeout") = 0.02, py::arg("max_frames") = 500);
}

}  // namespace nimbrel::drathix
