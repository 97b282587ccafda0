"""Exception classes raised and imported by the driver modules."""


class NimbrelDriverError(Exception):
    """Base of every error of the driver core."""


class CANTransmissionError(NimbrelDriverError):
    """The CAN bus refused a frame."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class CANTimeoutError(NimbrelDriverError):
    """No reply arrived in time."""


class ConfigFileError(NimbrelDriverError):
    """A configuration file is missing, empty or malformed."""

    def __init__(self, path, message):
        super().__init__(path, message)
        self.path = path
        self.message = message

    def __str__(self):
        return f"{self.path}: {self.message}"


class InvalidMotorIDError(NimbrelDriverError):
    """A motor id that no table knows."""

    def __init__(self, motor_id, valid_range=None):
        super().__init__(motor_id, valid_range)
        self.motor_id = motor_id
        self.valid_range = valid_range

    def __str__(self):
        if self.valid_range is None:
            return f"invalid motor id {self.motor_id!r}"
        return f"invalid motor id {self.motor_id!r} (valid: {self.valid_range})"


class InvalidModeError(NimbrelDriverError):
    """A control mode that the motors do not have."""

    def __init__(self, mode, valid_modes):
        super().__init__(mode, valid_modes)
        self.mode = mode
        self.valid_modes = valid_modes

    def __str__(self):
        return f"invalid mode {self.mode!r} (valid modes: {', '.join(map(str, self.valid_modes))})"


class InvalidParameterError(NimbrelDriverError):
    """An argument that would produce a wrong frame."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class MotorFaultError(NimbrelDriverError):
    """A motor reported a fault."""


class MotorTimeoutError(NimbrelDriverError):
    """A motor did not answer."""


class PositionLimitError(NimbrelDriverError):
    """A position outside the motor's range."""


class VelocityLimitError(NimbrelDriverError):
    """A velocity outside the motor's range."""


class TorqueLimitError(NimbrelDriverError):
    """A torque outside the motor's range."""


class KpLimitError(NimbrelDriverError):
    """A stiffness outside the motor's range."""


class KdLimitError(NimbrelDriverError):
    """A damping outside the motor's range."""
