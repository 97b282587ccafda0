"""A simulated UM drive that streams its TPDO1 and takes a new node id at restart.

`StreamingUmDrive` extends sim.canopen_drive.UmDrive with:
- the CiA 301 TPDO1 objects 0x1800 (COB-id, transmission type, inhibit time,
  event timer) and 0x1A00 (mapping); the mapping can only be rewritten while
  the PDO is invalid (COB-id bit 31) and its count is 0, as CiA 301 asks;
- once started by NMT and with a valid COB-id, a non-empty mapping and an
  event timer, one TPDO1 every event-timer period with the mapped objects'
  values, little-endian, as long as the mapping says (a short PDO when the
  mapping is short: the factory mapping is the status word alone);
- a motor whose velocity (0x6069, 0.1 rpm) follows the target while operation
  is enabled, and whose position (0x6063, counts, `counts_per_rev` a turn)
  integrates it over the network clock; `current_ma`, `motor_temp` and
  `driver_temp` answer 0x6078, 0x501B and 0x501D;
- Pn5.006 (node id) taking effect at the restart write: the drive then answers
  under the new id; restarts also bring the TPDO1 back to its factory set-up.

Knobs: `velocity` (0.1 rpm; None: follow the target), `position`,
`tpdo_frames` (every TPDO1 sent, as (time, bytes)).

`ScheduledFrames` is other traffic on an interface: frames due at given
network times, including remote requests and frames of any declared length.
"""
import can
from canopen.objectdictionary import UNSIGNED8, UNSIGNED16, UNSIGNED32, ODRecord, ODVariable
from canopen.sdo import SdoAbortedError

from sim.canopen_drive import ABORT_DEVICE_STATE, UmDrive

TPDO1_COMM, TPDO1_MAPPING = 0x1800, 0x1A00
COB_ID_INVALID = 0x80000000
STATUSWORD_16 = 0x60410010


def record(index, name, members):
    rec = ODRecord(name, index)
    for subindex, (member, data_type, default) in members.items():
        var = ODVariable(member, index, subindex)
        var.data_type = data_type
        var.access_type = "ro" if subindex == 0 and index == TPDO1_COMM else "rw"
        var.default = default
        rec.add_member(var)
    return rec


class StreamingUmDrive(UmDrive):
    def __init__(self, network, interface="can0", node_id=1, counts_per_rev=2097152, **kwargs):
        self.counts_per_rev = counts_per_rev
        self.velocity = None
        self.position = 0
        self.current_ma = 0
        self.motor_temp = 30
        self.driver_temp = 35
        self.tpdo_frames = []
        self._motion_time = network.now()
        self._position_exact = 0.0
        self._new_node_id = None
        super().__init__(network, interface, node_id, **kwargs)
        self._factory_tpdo()

    # -- objects --
    def objects(self):
        return super().objects() + [
            record(TPDO1_COMM, "TPDO1 communication", {
                0: ("highest subindex", UNSIGNED8, 5), 1: ("COB-ID", UNSIGNED32, 0),
                2: ("transmission type", UNSIGNED8, 0), 3: ("inhibit time", UNSIGNED16, 0),
                5: ("event timer", UNSIGNED16, 0)}),
            record(TPDO1_MAPPING, "TPDO1 mapping", {
                0: ("count", UNSIGNED8, 0), 1: ("entry 1", UNSIGNED32, 0), 2: ("entry 2", UNSIGNED32, 0)}),
        ]

    def on_read_handlers(self):
        handlers = super().on_read_handlers()
        handlers.update({
            0x6063: lambda: self._position_now(),
            0x6069: lambda: self.actual_velocity,
            0x6078: lambda: self.current_ma,
            0x501B: lambda: self.motor_temp,
            0x501D: lambda: self.driver_temp,
        })
        return handlers

    def on_write_handlers(self):
        handlers = super().on_write_handlers()
        handlers[0x4506] = lambda value: self.saved.__setitem__(0x4506, value)
        return handlers

    def _on_read(self, index, subindex, od, **kwargs):
        if index == TPDO1_COMM and subindex in self.tpdo_comm:
            self.reads.append((index, subindex))
            return self.tpdo_comm[subindex]
        if index == TPDO1_MAPPING:
            self.reads.append((index, subindex))
            return self.tpdo_mapping.get(subindex, 0)
        return super()._on_read(index, subindex, od, **kwargs)

    def _on_write(self, index, subindex, od, data, **kwargs):
        if index == TPDO1_MAPPING:
            value = od.decode_raw(data)
            valid = not self.tpdo_comm[1] & COB_ID_INVALID
            # CiA 301: the mapping is rewritten only while the PDO is invalid,
            # its entries only while the count is 0.
            if valid or (subindex != 0 and self.tpdo_mapping[0] != 0) or (subindex == 0 and value > 2):
                raise SdoAbortedError(ABORT_DEVICE_STATE)
        super()._on_write(index, subindex, od, data, **kwargs)
        if index == TPDO1_COMM:
            self.tpdo_comm[subindex] = od.decode_raw(data)
            self._tpdo_next = None
        elif index == TPDO1_MAPPING:
            self.tpdo_mapping[subindex] = od.decode_raw(data)

    # -- motion --
    @property
    def actual_velocity(self):
        if self.velocity is not None:
            return self.velocity
        return self.target_velocity if self.state == "OPERATION_ENABLED" else 0

    def _advance_motion(self, now):
        dt = now - self._motion_time
        self._motion_time = now
        if dt > 0:
            self._position_exact += self.actual_velocity / 10.0 / 60.0 * self.counts_per_rev * dt
            self.position += int(self._position_exact)
            self._position_exact -= int(self._position_exact)

    def _position_now(self):
        self._advance_motion(self.network.now())
        return self.position

    # -- TPDO1 --
    def _factory_tpdo(self):
        self.tpdo_comm = {1: 0x180 + self.node_id, 2: 254, 3: 0, 5: 100}
        self.tpdo_mapping = {0: 1, 1: STATUSWORD_16, 2: 0}
        self._tpdo_next = None

    def _object_value(self, index):
        handler = self.on_read_handlers().get(index)
        return handler() if handler is not None else 0

    def tpdo_payload(self):
        data = b""
        for subindex in range(1, self.tpdo_mapping[0] + 1):
            entry = self.tpdo_mapping[subindex]
            size = (entry & 0xFF) // 8
            value = self._object_value(entry >> 16) & ((1 << (8 * size)) - 1)
            data += value.to_bytes(size, "little")
        return data

    def _transmitting(self):
        return (self.nmt_state == "OPERATIONAL" and not self.tpdo_comm[1] & COB_ID_INVALID
                and self.tpdo_mapping[0] > 0 and self.tpdo_comm[5] > 0)

    def next_spontaneous_time(self):
        if not self._transmitting():
            self._tpdo_next = None
            return None
        if self._tpdo_next is None:
            self._tpdo_next = self.network.now() + self.tpdo_comm[5] / 1000.0
        return self._tpdo_next

    def emit_spontaneous(self, now):
        due = self.next_spontaneous_time()
        if due is None or due > now:
            return
        data = self.tpdo_payload()
        cob_id = self.tpdo_comm[1] & 0x1FFFFFFF
        self.bus.send(can.Message(arbitration_id=cob_id, is_extended_id=cob_id > 0x7FF, data=data))
        self.tpdo_frames.append((now, data))
        # Frames missed while nobody listened are not made up afterwards.
        period = self.tpdo_comm[5] / 1000.0
        self._tpdo_next = max(due + period, now + period / 2)

    # -- restart --
    def reboot(self):
        self._advance_motion(self.network.now())
        super().reboot()
        new_id = self.saved.pop(0x4506, self.node_id)
        # Re-addressed once the restart request has been handled.
        self._new_node_id = new_id if new_id != self.node_id else None
        self._factory_tpdo()

    def pump(self, now):
        super().pump(now)
        if self._new_node_id is not None:
            new_id, self._new_node_id = self._new_node_id, None
            self.change_node_id(new_id)
            self._factory_tpdo()


class ScheduledFrames:
    """Frames that appear on an interface at given network times: (time, can_id, data[, remote[, dlc]])."""

    def __init__(self, network, interface, frames):
        self.frames = sorted(frames, key=lambda f: f[0])
        self.bus = can.Bus(interface="virtual", channel=network.channel(interface), receive_own_messages=False)
        network.attach(interface, self)

    def pump(self, now):
        while self.bus.recv(0) is not None:
            pass
        while self.frames and self.frames[0][0] <= now:
            when, can_id, data, *rest = self.frames.pop(0)
            remote = rest[0] if rest else False
            dlc = rest[1] if len(rest) > 1 else (len(data) if not remote else 0)
            self.bus.send(can.Message(arbitration_id=can_id, is_extended_id=can_id > 0x7FF, data=data,
                                      is_remote_frame=remote, dlc=dlc))

    def next_event_time(self):
        return self.frames[0][0] if self.frames else None

    def close(self):
        self.bus.shutdown()
