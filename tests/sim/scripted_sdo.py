"""Stand-ins for drathix's sdo_read_um and sdo_write_um, bound in their place.

Reads answer from a table keyed by (node_id, index, subindex) (missing: no
answer, None); writes are confirmed unless a rule says otherwise. Every call
is recorded with its arguments, and `timeout` as passed (DEFAULT when the
caller left it to the function's default).
"""

DEFAULT = "default"


class ScriptedSdo:
    def __init__(self, answers=None, refuse=None):
        self.answers = dict(answers or {})
        # Predicate over a write record: True makes sdo_write_um return False.
        self.refuse = refuse or (lambda call: False)
        self.calls = []
        self.raise_on_call = None

    def install(self, monkeypatch, module):
        monkeypatch.setattr(module, "sdo_read_um", self.read)
        monkeypatch.setattr(module, "sdo_write_um", self.write)
        return self

    def read(self, can_interface, node_id, index, subindex, timeout=DEFAULT):
        self.calls.append(("read", can_interface, node_id, index, subindex, timeout))
        self._maybe_raise()
        return self.answers.get((node_id, index, subindex))

    def write(self, can_interface, node_id, index, subindex, value, size, timeout=DEFAULT):
        call = ("write", can_interface, node_id, index, subindex, value, size, timeout)
        self.calls.append(call)
        self._maybe_raise()
        return not self.refuse(call)

    def _maybe_raise(self):
        if self.raise_on_call is not None and len(self.calls) == self.raise_on_call:
            raise RuntimeError("无法绑定 CAN 接口 can9: [Errno 19] No such device")

    @property
    def reads(self):
        return [c for c in self.calls if c[0] == "read"]

    @property
    def writes(self):
        return [c for c in self.calls if c[0] == "write"]
