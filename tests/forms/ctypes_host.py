#!/usr/bin/env python3
"""A Python J2534 host with ctypes, as such hosts are written: the records declared with c_ulong (the
LP64 form, against libvelkqx32_lp64.so) or with c_uint32 (against libvelkqx32.so). It runs one
session against a device served by velksim: VIN over ISO 15765, a K-line fast initialisation, ioctls.

Usage: ctypes_host.py lp64|32 LIBRARY VELKSIM
"""
import ctypes
import os
import select
import subprocess
import sys
import tempfile
import time

FORM, LIBRARY, VELKSIM = sys.argv[1], sys.argv[2], sys.argv[3]
ULONG = ctypes.c_ulong if FORM == "lp64" else ctypes.c_uint32


class PASSTHRU_MSG(ctypes.Structure):
    _fields_ = [("ProtocolID", ULONG), ("RxStatus", ULONG), ("TxFlags", ULONG), ("Timestamp", ULONG),
                ("DataSize", ULONG), ("ExtraDataIndex", ULONG), ("Data", ctypes.c_ubyte * 4128)]


class SCONFIG(ctypes.Structure):
    _fields_ = [("Parameter", ULONG), ("Value", ULONG)]


class SCONFIG_LIST(ctypes.Structure):
    _fields_ = [("NumOfParams", ULONG), ("ConfigPtr", ctypes.POINTER(SCONFIG))]


class SBYTE_ARRAY(ctypes.Structure):
    _fields_ = [("NumOfBytes", ULONG), ("BytePtr", ctypes.POINTER(ctypes.c_ubyte))]


CAN, ISO14230, ISO15765 = 5, 4, 6
GET_CONFIG, SET_CONFIG, READ_VBATT, FIVE_BAUD_INIT, FAST_INIT = 1, 2, 3, 4, 5
FLOW_CONTROL_FILTER, ISO15765_FRAME_PAD, DATA_RATE, LOOPBACK = 3, 0x40, 1, 3
TX_INDICATION, TX_MSG_TYPE, START_OF_MESSAGE = 8, 1, 2
KEY = r"Software\PassThruSupport.04.04\Torvane Technologies Inc. - Velkordrive QZ7"


def message(protocol, data, tx_flags=0):
    m = PASSTHRU_MSG(ProtocolID=protocol, TxFlags=tx_flags, DataSize=len(data))
    m.Data[:len(data)] = data
    return m


def can_id(identifier):
    return list(identifier.to_bytes(4, "big"))


def session(pt):
    def call(name, *args):
        status = getattr(pt, name)(*args)
        if status != 0:
            text = ctypes.create_string_buffer(80)
            pt.PassThruGetLastError(text)
            raise SystemExit(f"{name} failed: status {status}: {text.value.decode()}")

    device, channel, filter_id, count = ULONG(), ULONG(), ULONG(), ULONG()
    call("PassThruOpen", None, ctypes.byref(device))
    call("PassThruConnect", device, ISO15765, 0, 500000, ctypes.byref(channel))
    mask = message(ISO15765, can_id(0xFFFFFFFF), ISO15765_FRAME_PAD)
    pattern = message(ISO15765, can_id(0x7E8), ISO15765_FRAME_PAD)
    flow = message(ISO15765, can_id(0x7E0), ISO15765_FRAME_PAD)
    call("PassThruStartMsgFilter", channel, FLOW_CONTROL_FILTER, ctypes.byref(mask), ctypes.byref(pattern),
         ctypes.byref(flow), ctypes.byref(filter_id))
    request = message(ISO15765, can_id(0x7E0) + [0x22, 0xF1, 0x90], ISO15765_FRAME_PAD)
    count.value = 1
    call("PassThruWriteMsgs", channel, ctypes.byref(request), ctypes.byref(count), 2000)
    answer = PASSTHRU_MSG()
    while True:
        count.value = 1
        call("PassThruReadMsgs", channel, ctypes.byref(answer), ctypes.byref(count), 3000)
        if answer.RxStatus & (TX_INDICATION | TX_MSG_TYPE | START_OF_MESSAGE) == 0:
            break
    vin = bytes(answer.Data[7:answer.DataSize]).decode()
    print(f"VIN: {vin}")
    assert vin == "1VKDTSM00PA000017", vin

    items = (SCONFIG * 2)(SCONFIG(DATA_RATE, 0), SCONFIG(LOOPBACK, 0))
    config = SCONFIG_LIST(2, items)
    call("PassThruIoctl", channel, GET_CONFIG, ctypes.byref(config), None)
    print(f"GET_CONFIG: DATA_RATE {items[0].Value}, LOOPBACK {items[1].Value}")
    assert items[0].Value == 500000 and items[1].Value == 0
    call("PassThruDisconnect", channel)

    volts = ULONG()
    call("PassThruIoctl", device, READ_VBATT, None, ctypes.byref(volts))
    print(f"READ_VBATT: {volts.value} mV")
    assert volts.value > 0

    call("PassThruConnect", device, ISO14230, 0, 10400, ctypes.byref(channel))
    start = message(ISO14230, [0xC1, 0x33, 0xF1, 0x81])
    response = PASSTHRU_MSG()
    call("PassThruIoctl", channel, FAST_INIT, ctypes.byref(start), ctypes.byref(response))
    print("FAST_INIT: " + " ".join(f"{b:02X}" for b in response.Data[:response.DataSize]))
    assert list(response.Data[:response.DataSize]) == [0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F]
    address = (ctypes.c_ubyte * 1)(0x33)
    keys = (ctypes.c_ubyte * 2)()
    key_in, key_out = SBYTE_ARRAY(1, address), SBYTE_ARRAY(2, keys)
    call("PassThruIoctl", channel, FIVE_BAUD_INIT, ctypes.byref(key_in), ctypes.byref(key_out))
    print("FIVE_BAUD_INIT: " + " ".join(f"{b:02X}" for b in keys[:key_out.NumOfBytes]))
    assert list(keys) == [0x8F, 0xE9]
    call("PassThruDisconnect", channel)
    call("PassThruClose", device)


def main():
    with tempfile.TemporaryDirectory(prefix="vz-ctypes-") as work:
        registry, devices = os.path.join(work, "registry"), os.path.join(work, "devices")
        os.makedirs(registry)
        os.makedirs(devices)
        with open(os.path.join(registry, "machine.reg"), "w") as hive:
            hive.write(f'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\{KEY}]\n'
                       f'"Vendor"="Torvane Technologies Inc."\n"Name"="Velkordrive QZ7"\n'
                       f'"FunctionLibrary"="{LIBRARY}"\n')
        with open(os.path.join(registry, "user.reg"), "w") as hive:
            hive.write(f'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\{KEY}]\n')
        os.environ.update(VZ_REGISTRY_DIR=registry, VZ_DEVICE_DIR=devices, VZ_LOG_DIR=work)
        sim = subprocess.Popen([VELKSIM, "--dir", devices, "--ecu", "uds:can6-14", "--ecu", "iso14230:kline7"],
                               stdout=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([sim.stdout], [], [], 10)
            if not ready or "serving" not in sim.stdout.readline():
                raise SystemExit("velksim serves no device")
            session(ctypes.CDLL(LIBRARY))
        finally:
            sim.terminate()
            sim.wait(timeout=10)


main()
