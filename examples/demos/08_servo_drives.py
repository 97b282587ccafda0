"""UM servo drive and lift drive over CANopen (simulated behind the socket seam)"""
import math

from nimbrel_driver._lib import drathix, holvaard
from sim.can_socket import CanNetwork
from sim.canopen_drive import LiftDrive, UmDrive


def run():
    network = CanNetwork(interfaces=("can0",))
    real_socket = drathix.socket
    drathix.socket = network  # every socket of the module now reaches the simulated bus
    drive = UmDrive(network, "can0", node_id=1, control_mode=0)
    lift = LiftDrive(network, "can0", node_id=5, position=-12000)
    try:
        print("control mode before:", drathix.sdo_read_um("can0", 1, *drathix.OD_FN_CONTROL_MODE))
        print("enable:", drathix.enable_um_motor("can0", 1))
        network.settle()
        print(f"  control mode {drive.control_mode} after {drive.reboots} reboot, NMT {drive.nmt_state}, "
              f"state {drive.state}, mode {drive.mode}")
        print("speed 120 rpm:", drathix.set_um_motor_speed_rpm("can0", 1, 120), "-> target", drive.target_velocity,
              "x 0.1 rpm")
        print("speed -pi rad/s:", drathix.set_um_motor_speed_rads("can0", 1, -math.pi), "-> target",
              drive.target_velocity, "x 0.1 rpm")
        print("speed 900 rpm:", drathix.set_um_motor_speed_rpm("can0", 1, 900), "-> clamped to",
              drive.target_velocity, "x 0.1 rpm")
        print("stop:", drathix.stop_um_motor("can0", 1), "-> target", drive.target_velocity, "state", drive.state)
        print("disable:", drathix.disable_um_motor("can0", 1), "-> state", drive.state)
        drive.silent = True
        print("drive silent, stop:", drathix.stop_um_motor("can0", 1))

        statusword = holvaard.sdo_read_i32("can0", 5, holvaard.OD_STATUS_WORD)
        print(f"lift status word 0x{statusword:04X}: {holvaard.parse_cia402_state(statusword)}")
        for command in (holvaard.CMD_SHUTDOWN, holvaard.CMD_SWITCH_ON, holvaard.CMD_ENABLE_OPERATION):
            holvaard.sdo_write_i32("can0", 5, holvaard.OD_CONTROL_WORD, 0, command, 2)
        statusword = holvaard.sdo_read_i32("can0", 5, holvaard.OD_STATUS_WORD)
        print(f"lift status word 0x{statusword:04X}: {holvaard.parse_cia402_state(statusword)}")
        print("lift position:", holvaard.sdo_read_i32("can0", 5, holvaard.OD_POSITION_ACTUAL))
        print("frames sent by the host:", len(network.log))
    finally:
        drathix.socket = real_socket
        network.close()
