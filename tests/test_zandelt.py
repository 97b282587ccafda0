import functools
import inspect
import math

import can
import pytest

from nimbrel_driver import exceptions
from nimbrel_driver._lib import zandelt
from sim.scripted_bus import ScriptedBus, frame

ZEROS = [0] * 8


def reply_from(motor_id, comm_type=2, data=(1, 2, 3, 4, 5, 6, 7, 8), low=0xFD):
    return frame((comm_type << 24) | (motor_id << 8) | low, data)


def answer_with(*replies):
    return lambda msg: list(replies)


def sends(bus):
    return [(m.arbitration_id, list(m.data), m.is_extended_id) for m in bus.sent]


def test_loads_exception_classes():
    assert zandelt.CANTransmissionError is exceptions.CANTransmissionError
    assert zandelt.CANTimeoutError is exceptions.CANTimeoutError


class TestFrameResultShapes:
    def test_reply_accepted(self, scripted_bus):
        scripted_bus.responder = answer_with(reply_from(5, data=[9, 8, 7]))
        result = zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, [1, 0, 0, 0, 0, 0, 0, 0])
        assert result == (0, [9, 8, 7], 0x020005FD)
        assert sends(scripted_bus) == [(0x0200FD05, [1, 0, 0, 0, 0, 0, 0, 0], True)]

    def test_no_reply_by_deadline(self, scripted_bus, clock):
        start = clock.time()
        assert zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, timeout=0.35) == (1, None, None)
        assert clock.time() - start == pytest.approx(0.35, abs=0.01)

    @pytest.mark.parametrize("block_receive", [0, False, 2, None])
    def test_not_waiting(self, scripted_bus, block_receive, capsys):
        result = zandelt.send_extended_frame_main(scripted_bus, 0x0300FD01, ZEROS, block_receive=block_receive,
                                                  verbose=True)
        assert result == (0, ZEROS, 0)
        assert scripted_bus.recv_timeouts == []
        assert capsys.readouterr().out == "[TX] ID: 0x0300FD01, Data: ['00', '00', '00', '00', '00', '00', '00', '00']\n"

    @pytest.mark.parametrize("block_receive", [1, 1.0, True])
    def test_waiting_values(self, scripted_bus, block_receive):
        scripted_bus.responder = answer_with(reply_from(1))
        assert zandelt.send_extended_frame_main(scripted_bus, 0x0300FD01, ZEROS, block_receive=block_receive)[0] == 0

    def test_results_are_new_lists(self, scripted_bus):
        first = zandelt.send_extended_frame_main(scripted_bus, 1, ZEROS, block_receive=0)
        first[1].append(99)
        assert zandelt.send_extended_frame_main(scripted_bus, 1, ZEROS, block_receive=0)[1] == ZEROS


class TestDeadline:
    def test_slices_never_exceed_remaining(self, scripted_bus):
        zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, timeout=0.35)
        after_send = scripted_bus.recv_timeouts[-4:]
        assert after_send[:3] == [0.1, 0.1, 0.1]
        assert after_send[3] == pytest.approx(0.05, abs=0.01)
        assert after_send[3] < 0.1

    @pytest.mark.parametrize("timeout", [0, -1, 0.0])
    def test_no_read_when_timeout_not_positive(self, scripted_bus, timeout, capsys):
        result = zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, timeout=timeout, verbose=True)
        assert result == (1, None, None)
        assert [kind for kind, _ in scripted_bus.events] == ["send"]
        assert capsys.readouterr().out.splitlines()[-1] == (
            f"[TIMEOUT] Arbitration ID: 0x0200FD05 no response received (timeout: {timeout}s)")

    @pytest.mark.parametrize("timeout, shown", [(2, "2s"), (1.0, "1.0s"), (0.25, "0.25s")])
    def test_timeout_line_shows_timeout_as_given(self, scripted_bus, timeout, shown, capsys):
        zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, timeout=timeout, verbose=True)
        assert capsys.readouterr().out.splitlines()[-1].endswith(f"(timeout: {shown})")

    def test_default_timeout_is_one_second(self, scripted_bus, clock, capsys):
        start = clock.time()
        zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, verbose=True)
        assert clock.time() - start == pytest.approx(1.0, abs=0.01)
        assert capsys.readouterr().out.splitlines()[-1].endswith("(timeout: 1.0s)")

    def test_non_numeric_timeout_fails_after_send(self, scripted_bus):
        with pytest.raises(TypeError):
            zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, timeout="1")
        assert len(scripted_bus.sent) == 1

    def test_dropped_frames_do_not_move_deadline(self, scripted_bus, clock):
        others = [(0.05 * i, reply_from(7)) for i in range(1, 6)]
        scripted_bus.responder = lambda msg: others
        start = clock.time()
        assert zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, timeout=0.5) == (1, None, None)
        assert clock.time() - start == pytest.approx(0.5, abs=0.01)


class TestAcceptance:
    def test_ignored_frame_then_accepted_verbose_lines(self, scripted_bus, capsys):
        scripted_bus.responder = answer_with(reply_from(7, data=[0xAB]), reply_from(5, comm_type=17, data=[1, 2]))
        result = zandelt.send_extended_frame_main(scripted_bus, 0x03000005, [1, 2, 255], verbose=True)
        assert result == (0, [1, 2], 0x110005FD)
        assert capsys.readouterr().out.splitlines() == [
            "[TX] ID: 0x03000005, Data: ['01', '02', 'FF']",
            "[RX] ID: 0x020007FD, Data: ['AB']",
            "     Comm type: 2, Motor ID: 7, Expected ID: 5",
            "     [IGNORED] Message from unexpected motor (expected ID:5, received ID:7)",
            "[RX] ID: 0x110005FD, Data: ['01', '02']",
            "     Comm type: 17, Motor ID: 5, Expected ID: 5",
        ]

    def test_low_byte_and_comm_type_do_not_matter(self, scripted_bus):
        scripted_bus.responder = answer_with(frame(0x1F0005AA, []))
        assert zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS) == (0, [], 0x1F0005AA)

    @pytest.mark.parametrize("expected, accepted_id", [(0, 0x02000011), (9, 0x020009FD)])
    def test_expected_motor_id_is_used_as_given(self, scripted_bus, expected, accepted_id):
        # replies of the addressed motor (5) are dropped; 0 does not fall back to the low byte
        scripted_bus.responder = answer_with(reply_from(5), frame(accepted_id, [1]))
        result = zandelt.send_extended_frame_main(scripted_bus, 0x07000005, ZEROS, expected_motor_id=expected)
        assert result == (0, [1], accepted_id)

    def test_stale_waiting_frame_is_not_taken_as_reply(self, scripted_bus):
        # a late reply of motor 5 is already queued before the status request
        scripted_bus.queue(reply_from(5, data=[0xEE] * 8))
        scripted_bus.responder = answer_with(reply_from(5, data=[0x11] * 8))
        result = zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, [1, 0, 0, 0, 0, 0, 0, 0])
        assert result[1] == [0x11] * 8
        kinds = [kind for kind, _ in scripted_bus.events]
        assert kinds.index("send") > 0  # the queue was read before sending

    def test_stale_drain_is_bounded(self, clock):
        class Flood(ScriptedBus):
            def recv(self, timeout=None):
                self.recv_timeouts.append(timeout)
                return reply_from(9)

        bus = Flood(clock)
        assert zandelt.send_extended_frame_main(bus, 0x0200FD05, ZEROS, timeout=0.05) == (1, None, None)
        assert len(bus.sent) == 1

    def test_not_waiting_send_leaves_queue_alone(self, scripted_bus):
        scripted_bus.queue(reply_from(5))
        zandelt.send_extended_frame_main(scripted_bus, 0x0100FD05, ZEROS, block_receive=0)
        assert scripted_bus.recv_timeouts == []


class TestRefusedSend:
    def test_raises_transmission_error(self, scripted_bus, capsys):
        scripted_bus.refuse = can.CanError("bus off")
        with pytest.raises(exceptions.CANTransmissionError) as info:
            zandelt.send_extended_frame_main(scripted_bus, 0x0200FD05, ZEROS, verbose=True)
        assert str(info.value) == "CAN message send failed (ID: 0x0200FD05): bus off"
        assert capsys.readouterr().out == ""
        assert [kind for kind, _ in scripted_bus.events][-1] == "send"

    def test_chained_to_the_send_error_inside_a_host_handler(self, scripted_bus):
        scripted_bus.refuse = can.CanError("bus off")
        with pytest.raises(exceptions.CANTransmissionError) as info:
            try:
                raise KeyError("host")
            except KeyError:
                zandelt.send_extended_frame_main(scripted_bus, 1, ZEROS, block_receive=0)
        assert info.value.__context__ is scripted_bus.refuse
        assert isinstance(scripted_bus.refuse.__context__, KeyError)

    def test_other_send_errors_pass_unchanged(self, scripted_bus):
        scripted_bus.refuse = RuntimeError("other")
        with pytest.raises(RuntimeError, match="other"):
            zandelt.send_extended_frame_main(scripted_bus, 1, ZEROS, block_receive=0)

    def test_bad_frame_sends_nothing(self, scripted_bus):
        with pytest.raises(Exception):
            zandelt.send_extended_frame_main(scripted_bus, 1, [256], block_receive=0)
        assert scripted_bus.sent == []

    def test_recv_errors_pass_unchanged(self, clock):
        class Broken(ScriptedBus):
            def recv(self, timeout=None):
                if self.sent:
                    raise can.CanError("rx")
                return None

        with pytest.raises(can.CanError):
            zandelt.send_extended_frame_main(Broken(clock), 1, ZEROS)

    def test_no_wait_raises_too(self, scripted_bus):
        scripted_bus.refuse = can.CanError("x")
        with pytest.raises(exceptions.CANTransmissionError):
            zandelt.send_extended_frame_no_wait(scripted_bus, 1, ZEROS)


def test_no_wait_returns_zero(scripted_bus):
    assert zandelt.send_extended_frame_no_wait(scripted_bus, 0x0300FD01, ZEROS) == 0
    assert scripted_bus.recv_timeouts == []


class TestRebindingSendMain:
    """The two host-side sends call the module's send_extended_frame_main as it is at the time of the call."""

    @pytest.fixture
    def recorded(self, monkeypatch):
        calls = []
        results = iter([(1, None, None), (0, [7], 0x123)])

        def fake(*args, **kwargs):
            calls.append((args, kwargs))
            return next(results)

        monkeypatch.setattr(zandelt, "send_extended_frame_main", fake)
        return calls

    def test_no_wait(self, scripted_bus, recorded):
        assert zandelt.send_extended_frame_no_wait(scripted_bus, 0x0300FD01, ZEROS, verbose=True) == 1
        assert recorded == [((scripted_bus, 0x0300FD01, ZEROS), {"block_receive": 0, "verbose": True})]
        assert scripted_bus.sent == []

    def test_retry(self, scripted_bus, clock, recorded):
        assert zandelt.send_extended_frame_with_retry(scripted_bus, 5, ZEROS, timeout=0.3) == (0, [7], 0x123)
        assert recorded == [((scripted_bus, 5, ZEROS), {"block_receive": 1, "timeout": 0.3, "verbose": False})] * 2
        assert clock.sleeps == [0.1]
        assert scripted_bus.sent == []


class TestRetry:
    @pytest.mark.parametrize("answered_at, frames, pauses, lines", [
        (None, 3, [0.1, 0.1], ["[RETRY] Attempt 1 timed out, retrying...",
                               "[RETRY] Attempt 2 timed out, retrying...", "[FAILED] All 3 attempts failed"]),
        (2, 2, [0.1], ["[RETRY] Attempt 1 timed out, retrying...", "[SUCCESS] Attempt 2 succeeded"]),
        (1, 1, [], []),
    ])
    def test_attempts(self, scripted_bus, clock, capsys, answered_at, frames, pauses, lines):
        def responder(msg):
            return [reply_from(5)] if len(scripted_bus.sent) == answered_at else []

        scripted_bus.responder = responder
        result = zandelt.send_extended_frame_with_retry(scripted_bus, 0x0200FD05, ZEROS, timeout=0.2, verbose=True)
        assert len(scripted_bus.sent) == frames
        assert clock.sleeps == pauses
        out = [line for line in capsys.readouterr().out.splitlines() if not line.startswith(("[TX]", "[RX]", " ", "[TIMEOUT]"))]
        assert out == lines
        assert result == ((1, ZEROS, 0) if answered_at is None else (0, [1, 2, 3, 4, 5, 6, 7, 8], 0x020005FD))

    @pytest.mark.parametrize("count", [0, -2])
    def test_no_attempt(self, scripted_bus, count, capsys):
        assert zandelt.send_extended_frame_with_retry(scripted_bus, 1, ZEROS, max_retries=count, verbose=True) == (1, ZEROS, 0)
        assert scripted_bus.sent == []
        assert capsys.readouterr().out == f"[FAILED] All {count} attempts failed\n"

    def test_pauses_without_verbose(self, scripted_bus, clock, capsys):
        zandelt.send_extended_frame_with_retry(scripted_bus, 1, ZEROS, max_retries=2, timeout=0.1)
        assert clock.sleeps == [0.1]
        assert capsys.readouterr().out == ""

    def test_refused_send_stops_at_once(self, scripted_bus, clock):
        scripted_bus.refuse = can.CanError("x")
        with pytest.raises(exceptions.CANTransmissionError):
            zandelt.send_extended_frame_with_retry(scripted_bus, 1, ZEROS)
        assert sum(kind == "send" for kind, _ in scripted_bus.events) == 1
        assert clock.sleeps == []

    def test_non_integer_count_sends_nothing(self, scripted_bus):
        with pytest.raises(TypeError):
            zandelt.send_extended_frame_with_retry(scripted_bus, 1, ZEROS, max_retries=2.0)
        assert scripted_bus.sent == []


class TestBinding:
    @pytest.mark.parametrize("function, signature", [
        (zandelt.send_extended_frame_main,
         "(bus, arbitration_id, data, block_receive=1, timeout=1.0, verbose=False, expected_motor_id=None)"),
        (zandelt.send_extended_frame_no_wait, "(bus, arbitration_id, data, verbose=False)"),
        (zandelt.send_extended_frame_with_retry, "(bus, arbitration_id, data, max_retries=3, timeout=1.0, verbose=False)"),
        (zandelt.float_to_uint16, "(float_data, float_data_min, float_data_max)"),
        (zandelt.uint16_to_float, "(uint16_data, float_data_min, float_data_max)"),
        (zandelt.float_to_P4hex, "(float_data)"),
        (zandelt.P4hex_to_float, "(P4hex_data)"),
    ])
    def test_signatures(self, function, signature):
        assert str(inspect.signature(function)) == signature

    @pytest.mark.parametrize("call, message", [
        (lambda bus: zandelt.send_extended_frame_main(bus, 1),
         "send_extended_frame_main() missing 1 required positional argument: 'data'"),
        (lambda bus: zandelt.send_extended_frame_main(bus, 1, ZEROS, 0, 1.0, False, None, 9),
         "send_extended_frame_main() takes from 3 to 7 positional arguments but 8 were given"),
        (lambda bus: zandelt.send_extended_frame_main(bus, 1, ZEROS, wait=0),
         "send_extended_frame_main() got an unexpected keyword argument 'wait'"),
        (lambda bus: zandelt.send_extended_frame_no_wait(bus, 1, ZEROS, bus=bus),
         "send_extended_frame_no_wait() got multiple values for argument 'bus'"),
        (lambda bus: zandelt.send_extended_frame_with_retry(bus),
         "send_extended_frame_with_retry() missing 2 required positional arguments: 'arbitration_id' and 'data'"),
    ])
    def test_argument_errors_send_nothing(self, scripted_bus, call, message):
        with pytest.raises(TypeError) as info:
            call(scripted_bus)
        assert str(info.value) == message
        assert scripted_bus.events == []

    def test_all_by_keyword(self, scripted_bus):
        result = zandelt.send_extended_frame_main(data=[1], arbitration_id=0x0300FD01, bus=scripted_bus,
                                                  verbose=False, block_receive=0)
        assert result == (0, ZEROS, 0)
        assert sends(scripted_bus) == [(0x0300FD01, [1], True)]


class TestFrameConstruction:
    """Frames are can.Message instances made by the class's own __init__, whatever it has become."""

    @pytest.fixture
    def built(self, monkeypatch):
        calls = []
        original = can.Message.__init__

        def init(self, *args, **kwargs):
            calls.append((args, kwargs))
            original(self, *args, **kwargs)

        monkeypatch.setattr(can.Message, "__init__", init)
        return calls

    def test_built_by_init_with_the_keywords(self, scripted_bus, built):
        zandelt.send_extended_frame_main(scripted_bus, 0x0300FD01, [1, 2], block_receive=0)
        assert built == [((), {"arbitration_id": 0x0300FD01, "data": [1, 2], "is_extended_id": True})]
        assert type(scripted_bus.sent[0]) is can.Message

    def test_init_returning_a_value_fails_as_the_class_call_does(self, scripted_bus, monkeypatch):
        monkeypatch.setattr(can.Message, "__init__", lambda self, **kwargs: 1)
        with pytest.raises(TypeError) as direct:
            can.Message(arbitration_id=1, data=ZEROS, is_extended_id=True)
        with pytest.raises(TypeError) as ours:
            zandelt.send_extended_frame_main(scripted_bus, 1, ZEROS, block_receive=0)
        assert str(ours.value) == str(direct.value) == "__init__() should return None, not 'int'"
        assert scripted_bus.events == []

    def test_init_that_is_no_plain_function(self, scripted_bus, monkeypatch):
        monkeypatch.setattr(can.Message, "__init__", functools.partialmethod(can.Message.__init__, is_rx=False))
        zandelt.send_extended_frame_main(scripted_bus, 0x0300FD01, [1, 2], block_receive=0)
        [msg] = scripted_bus.sent
        assert (msg.arbitration_id, list(msg.data), msg.is_extended_id, msg.is_rx) == (0x0300FD01, [1, 2], True, False)


class TestCodecs:
    @pytest.mark.parametrize("value, lo, hi, code", [
        (0.0, -12.5, 12.5, 32767), (12.5, -12.5, 12.5, 65535), (-12.5, -12.5, 12.5, 0),
        (100, -12.5, 12.5, 65535), (-100, -12.5, 12.5, 0), (math.inf, -12.5, 12.5, 65535),
        (-math.inf, -12.5, 12.5, 0), (0, -1, 1, 32767), (1.0, -12.5, 12.5, 35388),
        # Integers no double holds are compared and subtracted as they are.
        (10 ** 400, 0, 1, 65535), (-10 ** 400, 0, 1, 0), (10 ** 400, -12.5, 12.5, 65535),
        (0, -10 ** 400, 10 ** 400, 32767), (10 ** 400, 0, 10 ** 401, 6553), (-1, -10 ** 400, 10 ** 400, 32767),
    ])
    def test_float_to_uint16(self, value, lo, hi, code):
        result = zandelt.float_to_uint16(value, lo, hi)
        assert result == code and type(result) is int

    @pytest.mark.parametrize("code, expected", [
        (0, -12.5), (65535, 12.5), (32767, pytest.approx(-0.00019, abs=1e-5)),
        (32768, pytest.approx(0.00019, abs=1e-5)), (70000, pytest.approx(14.2033, abs=1e-4)),
        (35388, pytest.approx(0.99966, abs=1e-5)),
    ])
    def test_uint16_to_float(self, code, expected):
        assert zandelt.uint16_to_float(code, -12.5, 12.5) == expected

    def test_keywords(self):
        assert zandelt.float_to_uint16(float_data=0, float_data_min=-1, float_data_max=1) == 32767
        assert zandelt.uint16_to_float(uint16_data=0, float_data_min=3, float_data_max=3) == 3

    @pytest.mark.parametrize("args, error", [
        ((1.0, 2.0, 2.0), ZeroDivisionError), ((math.nan, -1.0, 1.0), ValueError), (("1", 0, 2), TypeError),
        ((10 ** 400, 2, 2), ZeroDivisionError), (("1", 0, 10 ** 400), TypeError), ((None, -10 ** 400, 0), TypeError),
    ])
    def test_float_to_uint16_errors(self, args, error):
        with pytest.raises(error):
            zandelt.float_to_uint16(*args)

    @pytest.mark.parametrize("value, hexbytes", [(1.0, "0000803f"), (-2.5, "000020c0"), (0.1, "cdcccc3d")])
    def test_float_to_p4hex(self, value, hexbytes):
        result = zandelt.float_to_P4hex(value)
        assert isinstance(result, bytes) and result.hex() == hexbytes
        assert zandelt.P4hex_to_float(int.from_bytes(result, "big")) == pytest.approx(value, rel=1e-7)

    def test_p4hex_to_float(self):
        assert zandelt.P4hex_to_float(0x0000803F) == 1.0
        assert zandelt.P4hex_to_float(0xCDCCCC3D) == 0.10000000149011612

    @pytest.mark.parametrize(
        "value, error",
        [(-1, OverflowError), (0x100000000, OverflowError), (2**64, OverflowError), (-(2**64), OverflowError),
         (1.5, TypeError)],
    )
    def test_p4hex_to_float_errors(self, value, error):
        with pytest.raises(error):
            zandelt.P4hex_to_float(value)

    @pytest.mark.parametrize("value, error", [("x", TypeError), (1e40, OverflowError)])
    def test_float_to_p4hex_errors(self, value, error):
        with pytest.raises(error):
            zandelt.float_to_P4hex(value)


def test_status_request_against_simulated_motor(host_bus, motor_factory):
    motor = motor_factory(motor_id=3)
    motor.temperature = 30.0
    state, data, arbitration_id = zandelt.send_extended_frame_main(host_bus, 0x0200FD03, [1, 0, 0, 0, 0, 0, 0, 0])
    assert state == 0
    assert (arbitration_id >> 8) & 0xFF == 3
    assert data[6:8] == [0x01, 0x2C]


class TestRefusedBeforeSending:
    """Inputs that would hang the wait or reach C++ out of range fail before any frame goes out."""

    @pytest.mark.parametrize("call", [
        lambda bus: zandelt.send_extended_frame_main(bus, 0x0200FD05, ZEROS, timeout=math.nan),
        lambda bus: zandelt.send_extended_frame_main(bus, 0x0200FD05, ZEROS, 1, float("nan")),
        lambda bus: zandelt.send_extended_frame_with_retry(bus, 0x0200FD05, ZEROS, timeout=math.nan),
    ])
    def test_nan_timeout_of_a_wait(self, scripted_bus, clock, call):
        with pytest.raises(ValueError, match="NaN"):
            call(scripted_bus)
        assert scripted_bus.events == []
        assert clock.sleeps == []

    def test_nan_timeout_without_a_wait_is_not_used(self, scripted_bus):
        assert zandelt.send_extended_frame_main(scripted_bus, 1, ZEROS, block_receive=0, timeout=math.nan) == (0, ZEROS, 0)
        assert zandelt.send_extended_frame_with_retry(scripted_bus, 1, ZEROS, max_retries=0, timeout=math.nan) == (
            1, ZEROS, 0)
        assert len(scripted_bus.sent) == 1

    @pytest.mark.parametrize("count", [2 ** 70, -(2 ** 70), 2 ** 63])
    def test_attempt_count_beyond_64_bits(self, scripted_bus, count):
        with pytest.raises(OverflowError, match="max_retries"):
            zandelt.send_extended_frame_with_retry(scripted_bus, 1, ZEROS, max_retries=count)
        assert scripted_bus.events == []


class ReplyOf:
    """A received frame whose identifier is any integer, as a host's bus may hand it over."""

    def __init__(self, arbitration_id, data=(1, 2, 3, 4, 5, 6, 7, 8)):
        self.arbitration_id = arbitration_id
        self.data = bytearray(data)


@pytest.mark.parametrize("arbitration_id", [2 ** 70 + 0x020005FD, -(2 ** 70) + 0x020005FD, 2 ** 64 + 0x0500,
                                            -0xFB03])
def test_reply_identifier_of_any_size_is_read_with_the_host_rules(scripted_bus, capsys, arbitration_id):
    replying_motor = (arbitration_id >> 8) & 0xFF
    comm_type = (arbitration_id >> 24) & 0x3F
    scripted_bus.responder = answer_with(ReplyOf(arbitration_id))
    result = zandelt.send_extended_frame_main(scripted_bus, 0x0200FD00 | replying_motor, ZEROS, verbose=True)
    assert result == (0, [1, 2, 3, 4, 5, 6, 7, 8], arbitration_id)
    assert f"     Comm type: {comm_type}, Motor ID: {replying_motor}, Expected ID: {replying_motor}" in (
        capsys.readouterr().out.splitlines())
