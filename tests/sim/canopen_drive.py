"""Simulated CANopen drives behind the stand-in sockets of sim.can_socket.

Each drive is the canopen package's LocalNode (an SDO server over an object
dictionary defined here) on the python-can virtual channel of one interface of
a `CanNetwork`. It runs in the caller's thread: the network pumps it when a
socket receives. `CanopenDrive` is the CiA 402 part (control word, status word,
modes, target velocity); `UmDrive` adds the UM maker's parameters and their
behaviours as the node's read and write callbacks: the control mode and the
node id (Pn5.006) are write-protected unless Pn5.00A is 1, a new control mode
takes effect at the reboot write (Pn6.003 = 1, not answered: the drive
restarts), alarm clear. `LiftDrive` is the lift's CiA 402 drive.

Knobs (attributes, any time):
- `silent`: answer nothing; `silent_objects`: indexes whose requests go unanswered;
- `silent_reads`: indexes whose read (upload) requests go unanswered, writes still answered;
- `refused_objects`: indexes whose writes are aborted;
- `wrong_echo`: responses echo the next subindex;
- `reply_from`: responses carry the SDO response id of this other node id;
- `extended_replies`: responses go out as 29-bit frames;
- `reply_delay`: seconds (network clock) before a response goes out;
- `answer_reboot`: confirm the reboot write (default False).

Records: `writes` ((index, subindex, value) of every accepted write),
`reads` ((index, subindex)), `control_words`, `nmt_commands` ((command, node)),
`reboots`.

To extend: add objects in `objects()`, behaviours in `on_write_handlers()` /
`on_read_handlers()`, spontaneous frames (e.g. a TPDO) by overriding
`next_spontaneous_time()` and `emit_spontaneous(now)`, changes that wait for a
restart in `reboot()` (`change_node_id` moves the drive to another node id).
"""
import canopen
import can
from canopen.objectdictionary import (INTEGER8, INTEGER16, INTEGER32, UNSIGNED16, UNSIGNED32, ObjectDictionary,
                                      ODVariable)
from canopen.sdo import SdoAbortedError

# CiA 402 status words of the states the simulation walks.
SW_SWITCH_ON_DISABLED = 0x0250
SW_READY_TO_SWITCH_ON = 0x0231
SW_SWITCHED_ON = 0x0233
SW_OPERATION_ENABLED = 0x0237
SW_FAULT = 0x0218

ABORT_DEVICE_STATE = 0x08000022
ABORT_REFUSED = 0x08000020

CONTROL_MODE_CANOPEN = 20


def variable(index, name, data_type, default=0, access="rw"):
    var = ODVariable(name, index, 0)
    var.data_type = data_type
    var.access_type = access
    var.default = default
    return var


class _DriveNetwork(canopen.Network):
    """The drive's side of the channel: responses pass the drive's knobs on their way out."""

    def __init__(self, drive, bus):
        super().__init__(bus)
        self.drive = drive

    def send_message(self, can_id, data, remote=False):
        self.drive._respond(can_id, bytes(data))


class CanopenDrive:
    """A CiA 402 drive in profile velocity mode."""

    def __init__(self, network, interface="can0", node_id=1):
        self.network = network
        self.interface = interface
        self.node_id = node_id
        self.silent = False
        self.silent_objects = set()
        self.silent_reads = set()
        self.refused_objects = set()
        self.wrong_echo = False
        self.reply_from = None
        self.extended_replies = False
        self.reply_delay = 0.0
        self.writes = []
        self.reads = []
        self.control_words = []
        self.nmt_commands = []
        self.reboots = 0
        self.state = "SWITCH_ON_DISABLED"
        self.mode = 0
        self.target_velocity = 0
        self._pending = []        # (time, can_id, data) of delayed responses
        self._swallow = False     # the response to the current request is not sent
        self.bus = can.Bus(interface="virtual", channel=network.channel(interface), receive_own_messages=False)
        self._network = _DriveNetwork(self, self.bus)
        self._network.subscribe(0, self._on_nmt)
        self._start_node()
        self.reads.clear()  # the node's own look-ups while starting
        network.attach(interface, self)

    # -- object dictionary and behaviours --
    def objects(self):
        return [
            variable(0x1017, "producer heartbeat time", UNSIGNED16),
            variable(0x6040, "controlword", UNSIGNED16),
            variable(0x6041, "statusword", UNSIGNED16, access="ro"),
            variable(0x603F, "error code", UNSIGNED16, access="ro"),
            variable(0x6060, "modes of operation", INTEGER8),
            variable(0x6061, "modes of operation display", INTEGER8, access="ro"),
            variable(0x60FF, "target velocity", INTEGER32),
            variable(0x6083, "profile acceleration", UNSIGNED32, 1000),
            variable(0x6084, "profile deceleration", UNSIGNED32, 1000),
        ]

    def on_write_handlers(self):
        return {0x6040: self._write_control_word, 0x6060: self._write_mode, 0x60FF: self._write_target}

    def on_read_handlers(self):
        return {0x6041: lambda: self.statusword, 0x6061: lambda: self.mode}

    @property
    def statusword(self):
        return {
            "SWITCH_ON_DISABLED": SW_SWITCH_ON_DISABLED,
            "READY_TO_SWITCH_ON": SW_READY_TO_SWITCH_ON,
            "SWITCHED_ON": SW_SWITCHED_ON,
            "OPERATION_ENABLED": SW_OPERATION_ENABLED,
            "FAULT": SW_FAULT,
        }[self.state]

    def _write_control_word(self, value):
        self.control_words.append(value)
        if self.state == "FAULT":
            if value & 0x80:
                self.state = "SWITCH_ON_DISABLED"
            return
        if value & 0x80 or (value & 0x02) == 0:
            self.state = "SWITCH_ON_DISABLED"
        elif value & 0x0F == 0x06:
            self.state = "READY_TO_SWITCH_ON"
        elif value & 0x0F == 0x07 and self.state in ("READY_TO_SWITCH_ON", "SWITCHED_ON", "OPERATION_ENABLED"):
            self.state = "SWITCHED_ON"
        elif value & 0x0F == 0x0F and self.state in ("SWITCHED_ON", "OPERATION_ENABLED"):
            self.state = "OPERATION_ENABLED"

    def _write_mode(self, value):
        self.mode = value

    def _write_target(self, value):
        self.target_velocity = value

    # -- restarts --
    def reboot(self):
        """The drive restarts: CiA 402 state and NMT state start over."""
        self.reboots += 1
        self.state = "SWITCH_ON_DISABLED"
        self.target_velocity = 0
        self.node.nmt.state = "PRE-OPERATIONAL"

    def change_node_id(self, node_id):
        """Answer as another node from now on (a restart with a new id), keeping the stored objects."""
        stored = self.node.data_store
        del self._network[self.node_id]
        self.node_id = node_id
        self._start_node()
        self.node.data_store.update(stored)

    # -- spontaneous frames (none here) --
    def next_spontaneous_time(self):
        return None

    def emit_spontaneous(self, now):
        pass

    # -- plumbing --
    def _start_node(self):
        od = ObjectDictionary()
        for var in self.objects():
            od.add_object(var)
        self.node = canopen.LocalNode(self.node_id, od)
        self.node.add_write_callback(self._on_write)
        self.node.add_read_callback(self._on_read)
        self._network.add_node(self.node)
        self.node.nmt.state = "PRE-OPERATIONAL"

    @property
    def nmt_state(self):
        return self.node.nmt.state

    def _on_write(self, index, subindex, od, data, **_):
        if index in self.refused_objects:
            raise SdoAbortedError(ABORT_REFUSED)
        value = od.decode_raw(data)
        handler = self.on_write_handlers().get(index)
        if handler is not None:
            handler(value)
        self.writes.append((index, subindex, value))

    def _on_read(self, index, subindex, od, **_):
        self.reads.append((index, subindex))
        handler = self.on_read_handlers().get(index)
        return handler() if handler is not None else None

    def _on_nmt(self, can_id, data, timestamp):
        self.nmt_commands.append((data[0], data[1]))

    def _respond(self, can_id, data):
        if self.silent or self._swallow:
            return
        data = bytearray(data)
        if self.wrong_echo:
            data[3] = (data[3] + 1) & 0xFF
        if self.reply_from is not None and can_id == 0x580 + self.node_id:
            can_id = 0x580 + self.reply_from
        if self.reply_delay:
            self._pending.append((self.network.now() + self.reply_delay, can_id, bytes(data)))
        else:
            self._send(can_id, bytes(data))

    def _send(self, can_id, data):
        extended = self.extended_replies or can_id > 0x7FF
        self.bus.send(can.Message(arbitration_id=can_id, is_extended_id=extended, data=data))

    def _is_request_to_ignore(self, msg):
        if msg.arbitration_id != 0x600 + self.node_id or len(msg.data) < 3:
            return False
        index = msg.data[1] | msg.data[2] << 8
        upload = msg.data[0] == 0x40
        return self.silent or index in self.silent_objects or (upload and index in self.silent_reads)

    def pump(self, now):
        while (msg := self.bus.recv(0)) is not None:
            if self._is_request_to_ignore(msg):
                continue
            self._swallow = False
            self._network.notify(msg.arbitration_id, bytes(msg.data), msg.timestamp)
            self._swallow = False
        due = [p for p in self._pending if p[0] <= now]
        self._pending = [p for p in self._pending if p[0] > now]
        for _, can_id, data in due:
            self._send(can_id, data)
        self.emit_spontaneous(now)

    def next_event_time(self):
        times = [p[0] for p in self._pending]
        spontaneous = self.next_spontaneous_time()
        if spontaneous is not None:
            times.append(spontaneous)
        return min(times) if times else None

    def close(self):
        self.bus.shutdown()


class UmDrive(CanopenDrive):
    """A UM servo drive: the CiA 402 objects plus the maker's parameters."""

    # Parameters that only take a write while Pn5.00A (write protection) is 1.
    PROTECTED = {0x2102, 0x4506}

    def __init__(self, network, interface="can0", node_id=1, control_mode=CONTROL_MODE_CANOPEN, alarm_code=0):
        self.control_mode = control_mode      # in force
        self.saved = {}                       # written, in force after the next restart
        self.write_protect = 0
        self.alarm_code = alarm_code
        self.answer_reboot = False
        super().__init__(network, interface, node_id)

    def objects(self):
        return super().objects() + [
            variable(0x6063, "position actual internal value", INTEGER32),
            variable(0x6069, "velocity sensor actual value", INTEGER32),
            variable(0x6078, "current actual value", INTEGER16),
            variable(0x2102, "control mode", UNSIGNED16),
            variable(0x4506, "Pn5.006 CAN node id", UNSIGNED16, self.node_id),
            variable(0x450A, "Pn5.00A write protection", UNSIGNED16),
            variable(0x450B, "CAN watchdog time-out", UNSIGNED16),
            variable(0x450C, "CAN watchdog action", UNSIGNED16),
            variable(0x4602, "alarm clear", UNSIGNED16),
            variable(0x4603, "Pn6.003 restart", UNSIGNED16),
            variable(0x5012, "alarm code", UNSIGNED16, access="ro"),
            variable(0x501B, "motor temperature", INTEGER16, 30, access="ro"),
            variable(0x501D, "drive temperature", INTEGER16, 35, access="ro"),
        ]

    def on_write_handlers(self):
        handlers = super().on_write_handlers()
        handlers.update({
            0x450A: self._write_protection,
            0x2102: lambda value: self.saved.__setitem__(0x2102, value),
            0x4602: self._clear_alarm,
            0x4603: self._restart,
        })
        return handlers

    def on_read_handlers(self):
        handlers = super().on_read_handlers()
        handlers.update({0x2102: lambda: self.control_mode, 0x5012: lambda: self.alarm_code})
        return handlers

    def _on_write(self, index, subindex, od, data, **kwargs):
        if index in self.PROTECTED and self.write_protect != 1:
            raise SdoAbortedError(ABORT_DEVICE_STATE)
        super()._on_write(index, subindex, od, data, **kwargs)

    def _write_protection(self, value):
        self.write_protect = value

    def _clear_alarm(self, value):
        if value == 1:
            self.alarm_code = 0

    def _restart(self, value):
        if value == 1:
            self._swallow = not self.answer_reboot
            self.reboot()

    def reboot(self):
        super().reboot()
        if 0x2102 in self.saved:
            self.control_mode = self.saved.pop(0x2102)


class LiftDrive(CanopenDrive):
    """The lift's CiA 402 drive: position, velocity and digital-input objects besides the state machine."""

    def __init__(self, network, interface="can0", node_id=1, position=0, digital_inputs=0):
        self.position = position
        self.digital_inputs = digital_inputs
        super().__init__(network, interface, node_id)

    def objects(self):
        return super().objects() + [
            variable(0x6064, "position actual value", INTEGER32, access="ro"),
            variable(0x606C, "velocity actual value", INTEGER32, access="ro"),
            variable(0x60FD, "digital inputs", UNSIGNED32, access="ro"),
            variable(0x607A, "target position", INTEGER32),
            variable(0x6081, "profile velocity", UNSIGNED32),
        ] + [variable(0x2400 + i, f"DI{i + 1} configuration", UNSIGNED16) for i in range(6)]

    def on_read_handlers(self):
        handlers = super().on_read_handlers()
        handlers.update({
            0x6064: lambda: self.position,
            0x606C: lambda: self.target_velocity if self.state == "OPERATION_ENABLED" else 0,
            0x60FD: lambda: self.digital_inputs,
        })
        return handlers
