"""UM drives: bus scan, status, TPDO1 samples, and the lift's digital inputs"""
from nimbrel_driver._lib import drathix, holvaard
from sim.can_socket import CanNetwork
from sim.canopen_drive import LiftDrive
from sim.canopen_drive_tpdo import StreamingUmDrive


def run():
    network = CanNetwork(interfaces=("can0", "can1"))
    host_socket = drathix.socket
    drathix.socket = network  # the simulated interfaces stand in for SocketCAN
    try:
        StreamingUmDrive(network, "can0", node_id=2)
        StreamingUmDrive(network, "can0", node_id=3, alarm_code=0x21)
        LiftDrive(network, "can1", node_id=1, digital_inputs=0x21000025)

        found = drathix.scan_um_motors("can0")
        print(f"drives found: {found}")
        for node_id in found:
            print(f"  node {node_id}: {drathix.verify_um_motor('can0', node_id)}")

        print(f"enable node 2: {drathix.enable_um_motor('can0', 2)}")
        print(f"TPDO1 every 20 ms: {drathix.configure_um_motor_tpdo('can0', 2, period_ms=20)}")
        print(f"speed 60 rpm: {drathix.set_um_motor_speed_rpm('can0', 2, 60)}")
        for _ in range(3):
            data = drathix.read_um_motor_pdo("can0", 2)
            if data is None:
                print("  no sample")
                continue
            sample = drathix.parse_um_motor_pdo(data)
            print(f"  {data.hex(' ')}: {sample['velocity_rpm']:.1f} rpm, position {sample['position_raw']} "
                  f"counts = {sample['position_rad']:.3f} rad")
        status = drathix.read_um_motor_status("can0", 2)
        print(f"status: {status}")
        print(f"stop: {drathix.stop_um_motor('can0', 2)}, disable: {drathix.disable_um_motor('can0', 2)}")

        word = holvaard.sdo_read_i32("can1", 1, holvaard.OD_DIGITAL_INPUTS)
        inputs = holvaard.DigitalInputState.from_raw(word)
        print(f"lift inputs 0x{inputs.raw:08X}: negative limit {inputs.cia_not}, positive limit {inputs.cia_pot}, "
              f"home {inputs.cia_home}")
        for channel in range(1, 7):
            print(f"  channel {channel}: SI active {inputs.channel_active(channel)}, "
                  f"DI{channel} high {inputs.physical_di_level_high(channel)}, "
                  f"DI{channel} active {inputs.physical_di_channel_active(channel)}")
    finally:
        drathix.socket = host_socket
        network.close()
