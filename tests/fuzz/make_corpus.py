#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/) from real frames and files.

Run it again after changing an input format; the seeds are small on purpose."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def write(target, name, data):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def header(src, command, tid=0, min_tid=0):
    return bytes([0, 0, src[0], src[1]]) + u16(command) + u16(tid) + u16(min_tid) + u16(0)


def slp(payload):
    return u16(len(payload)) + u16(len(payload) ^ 0x51E6) + payload


def inbound_body(data, status=0, stamp=0x1234):
    return u32(status) + u32(stamp) + u16(len(data)) + u16(len(data)) + bytes(data)


def can_data(can_id, data):
    return struct.pack('>I', can_id) + bytes(data)


def kline(data):
    return bytes(data) + bytes([sum(data) & 0xFF])


ISO, CAN_HALF, K9141, K14230, VPW, ECHO, CAN_PLAIN = range(7)
INBOUND, INDICATION, OUTBOUND_REPLY, TABLE_ADD, IOCTL = 0, 1, 2, 3, 4
RAW = 15


def record(source, kind, rest, tid=0, min_tid=0, pending=False):
    choice = source | (8 if pending else 0) | kind << 4
    return bytes([choice]) + u16(len(rest)) + bytes([tid, min_tid]) + rest


# --- frame layer: 4 chunking bytes, then the stream
reply = header((1, 0), 0x8003, 5) + u32(0) + u32(0)
data_frame = header((1, 6), 9) + inbound_body(can_data(0x7E8, [0x06, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11, 0x00]))
write('frame_layer', 'two_frames_bytewise', u32(0x00000001) + slp(reply) + slp(data_frame))
write('frame_layer', 'garbage_between', u32(0xA0000123) + b'\x00\xE6\x51\x13' + slp(reply) + b'\xff\xfe' + slp(data_frame))
write('frame_layer', 'largest_frame', u32(0xC0345678) + slp(bytes(range(256)) * 24))
write('frame_layer', 'false_header', u32(0x60001111) + u16(20) + u16(20 ^ 0x51E6) + b'\x01\x02' + slp(reply))

# --- dispatcher: a connect-flag byte, then records
sf = inbound_body(can_data(0x7E8, [0x06, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11, 0x00]))
ff = inbound_body(can_data(0x7E8, [0x10, 0x14, 0x62, 0xF1, 0x90, 0x31, 0x56, 0x4B]))
cf1 = inbound_body(can_data(0x7E8, [0x21, 0x44, 0x54, 0x53, 0x4D, 0x30, 0x30, 0x50]))
cf2 = inbound_body(can_data(0x7E8, [0x22, 0x41, 0x30, 0x30, 0x30, 0x30, 0x31, 0x37]))
write('dispatcher', 'iso15765_single_frame', b'\x00' + record(ISO, INBOUND, sf))
write('dispatcher', 'iso15765_multi_frame', b'\x00' + record(ISO, INBOUND, ff) + record(ISO, INBOUND, cf1) +
      record(ISO, INBOUND, cf2))
write('dispatcher', 'can_frames', b'\x00' + record(CAN_HALF, INBOUND, inbound_body(can_data(0x123, [1, 2, 3]))) +
      record(CAN_PLAIN, INBOUND, inbound_body(can_data(0x7DF, [0x02, 0x01, 0x00]))))
write('dispatcher', 'can_29bit', b'\x08' + record(ISO, INBOUND, inbound_body(
    can_data(0x18DAF110, [0x03, 0x7F, 0x22, 0x11])), 0) + record(CAN_PLAIN, INBOUND, inbound_body(
        can_data(0x18DB33F1, [0x02, 0x3E, 0x00]), status=0x100)))
write('dispatcher', 'iso9141_answer', b'\x00' + record(K9141, INBOUND, inbound_body(
    kline([0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11]))))
write('dispatcher', 'iso14230_answer', b'\x00' + record(K14230, INBOUND, inbound_body(
    kline([0x86, 0xF1, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11]))) + record(K14230, INBOUND, inbound_body(
        kline([0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F]))))
write('dispatcher', 'kline_sniff_no_checksum', b'\x03' + record(K9141, INBOUND, inbound_body(
    [0x48, 0x6B, 0x10, 0x41, 0x00], status=2)))
write('dispatcher', 'vpw_and_echo_byte', b'\x00' + record(VPW, INBOUND, inbound_body(
    [0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11])) + record(ECHO, INBOUND, inbound_body([0x55, 0x08, 0x08])))
write('dispatcher', 'indications', b'\x00' + record(ISO, INDICATION, u32(262) + u32(777), tid=3, min_tid=1) +
      record(K9141, INDICATION, u32(267) + u32(5)) + record(VPW, INDICATION, u32(264) + u32(9)) +
      record(CAN_HALF, OUTBOUND_REPLY, u32(257) + u32(0), tid=4))
write('dispatcher', 'pending_replies', b'\x00' + record(ISO, TABLE_ADD, u32(0) + u32(0) + u32(0x55), tid=7, min_tid=0,
                                                        pending=True) +
      record(K9141, TABLE_ADD, u32(0) + u32(0) + u32(0x56), tid=8, min_tid=1, pending=True) +
      record(CAN_HALF, IOCTL, u32(0) + u32(0), tid=9, min_tid=2, pending=True))
write('dispatcher', 'raw_frames', b'\x00' + record(ISO, RAW, b'\x00\x00\x01\x06\x09\x00') +
      record(ISO, RAW, header((1, 6), 9) + inbound_body(can_data(0x7E8, [0x30, 0, 0]))))

# --- transaction: a command byte, four argument bytes, then replies (flags, u16 length, bytes)


def reply_record(after_header, flags=0):
    return bytes([flags]) + u16(len(after_header)) + after_header


ok = u32(0) + u32(0)
board_table = ok + bytes([1, 1, 1, 1]) + u32(0x1B2C3D4E) + u32(0x7E4A91C3) + u32(0x01020000) + u32(0x01020A00) + bytes(140)
write('transaction', 'open_device', bytes([2, 0, 0, 0, 0]) + reply_record(ok))
write('transaction', 'open_device_refused_with_text', bytes([2, 0, 0, 0, 0]) + reply_record(u32(522) + u32(0) + b'No vehicle voltage\x00'))
write('transaction', 'board_info', bytes([5, 0, 0, 0, 0]) + reply_record(board_table))
write('transaction', 'reflash', bytes([8, 1, 0, 0, 0]) + reply_record(ok + u32(8)) + reply_record(ok + u32(4)) +
      reply_record(ok + u32(0)))
write('transaction', 'get_value', bytes([10, 0, 3, 0, 0]) + reply_record(ok + u32(3) + u32(12600)))
write('transaction', 'serial_number', bytes([15, 0, 0, 0, 0]) + reply_record(ok + u32(0) + b'QZ7SIM0001111111\x00'))
write('transaction', 'stale_then_answer', bytes([13, 0, 0, 0, 0]) + reply_record(ok, flags=2) +
      reply_record(ok + u32(0) + u32(0) + u32(0x12345678)))
write('transaction', 'short_reply_raw', bytes([12, 0, 0, 0, 0]) + reply_record(header((1, 0), 0x8013, 1)[:10], flags=1))
write('transaction', 'five_baud', bytes([25, 2, 0x33, 0, 0]) + reply_record(ok + u32(4) + bytes([0x33, 0x55, 0x08, 0x08])))
write('transaction', 'fast_init_response', bytes([26, 1, 0, 0, 0]) + reply_record(
    ok + inbound_body(kline([0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F]))))
write('transaction', 'periodic_on_iso', bytes([23, 0, 0, 0, 0]) + reply_record(ok + u32(9)) + reply_record(ok))
write('transaction', 'flow_filter_and_stats', bytes([28, 1, 0, 0, 0]) + reply_record(ok + u32(3)) +
      reply_record(ok + bytes(range(32))))
write('transaction', 'connect_iso15765', bytes([18, 0, 0, 0, 0]) + reply_record(ok) + reply_record(ok) +
      reply_record(u32(517) + u32(0)) + reply_record(ok))

# --- registry: a hive byte (bit 0: the user hive), then the file
for name in ('machine.reg', 'user.reg'):
    with open(os.path.join(root, 'examples', 'registry', name), 'rb') as f:
        text = f.read()
    hive = b'\x01' if name == 'user.reg' else b'\x00'
    write('registry', name.replace('.reg', '_utf8'), hive + text)
    utf8 = text[3:] if text.startswith(b'\xef\xbb\xbf') else text
    write('registry', name.replace('.reg', '_utf16'), hive + b'\xff\xfe' + utf8.decode('utf-8').encode('utf-16-le'))
write('registry', 'hex_continued', b'\x01' + b'Windows Registry Editor Version 5.00\r\n\r\n'
      b'[HKEY_CURRENT_USER\\Software\\Fuzz]\r\n"Bin"=hex:01,02,\\\r\n  03,04\r\n"Text"="a\\\\b\\"c"\r\n'
      b'@="default"\r\n"N"=dword:0000000a\r\n"S"=hex(2):41,00,00,00\r\n')

# --- XML: a byte of choices (bit 0: two bytes a character; bit 1: written back formatted), then the text
document = ('<?xml version="1.0"?>\n<PassThruInterface>\n'
            '\t<PassThruDevice Name="Velkordrive QZ7" SN="QZ7SIM0001111111">\n'
            '\t\t<Board Type="1:QZ7_MAIN" Status="1:BOARDSTATUS_FIRMWARE" SN="A&amp;B">\n'
            '\t\t\t<Software Type="Bootloader" Version="1.2.0.0" CRC="1b2c3d4e" IsOk="True"/>\n'
            '\t\t\t<Software Type="Firmware" Version="1.2.10.0" CRC="7e4a91c3" IsOk="True"/>\n'
            '\t\t</Board>\n\t\t<Voltage Type="V_VEHICLE" Value="12.600"/>\n'
            '\t</PassThruDevice>\n</PassThruInterface>\n')
write('xml', 'details_document', b'\x00' + document.encode('latin-1'))
write('xml', 'details_document_wide', b'\x01' + document.encode('utf-16-le'))
write('xml', 'sections_and_references', b'\x02' + b'<!DOCTYPE x><PassThruInterface a b="&#x41;&#65;&lt;&quot;">'
      b'<!-- note --><![CDATA[raw <b>]]><?pi data?>text&amp;more</PassThruInterface>')
write('xml', 'unclosed', b'\x00<PassThruInterface><PassThruDevice Name="x"><Board>')

# --- console lines
for i, line in enumerate([b'can6-14 7E0#0322F190', b'can6-14 18DAF110#023E00', b'can3-11 123#', b'repeat 5 can6-14 7DF#0201\r',
                          b'kline7 686AF10100C4', b'vpw2 686AF10100', b'can12-13 7e8#0641\r', b'can6-14 7E0#112233445566778899',
                          b'kline7 ' + b'A' * 300, b'repeat 3 vpw2 486B104100BE3EB811\r']):
    write('console_line', 'line%d' % i, line)
