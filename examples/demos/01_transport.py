"""Log output and a status request to a simulated joint motor"""
import can

from nimbrel_driver._lib import sabrint, zandelt
from sim.joint_motor import JointMotor


def run():
    for level in ("INFO", "SUCCESS", "WARNING", "ERROR"):
        sabrint.log_output(f"a line at level {level}", level)

    channel = "demo-transport"
    motor = JointMotor(channel, motor_id=1)
    motor.temperature = 31.5
    bus = can.Bus(interface="virtual", channel=channel)
    try:
        state, data, reply_id = zandelt.send_extended_frame_main(bus, 0x0200FD01, [1, 0, 0, 0, 0, 0, 0, 0],
                                                                 timeout=1.0, verbose=True)
        if state == 0:
            temperature = ((data[6] << 8) | data[7]) / 10.0
            print(f"reply 0x{reply_id:08X}: bytes {data}, temperature {temperature} °C")
        else:
            print("no reply")
    finally:
        bus.shutdown()
        motor.close()
