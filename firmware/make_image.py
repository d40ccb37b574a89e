#!/usr/bin/env python3
"""Makes a firmware or boot-code image for the simulated device.

An image is a 108-byte header followed by a payload, all little-endian:

  byte  0  u32  header length (108)
  byte  4  u32  image kind: 0 boot code, 1 firmware
  byte  8  u32  image version, bytes most significant first (1.2.10.0 = 0x01020A00)
  byte 12  u32  payload length
  byte 16       title, NUL-padded to byte 76
  byte 76  u32  CRC-32 of the payload: the CRC a board running the image reports
  byte 80       zero up to the header's end

The payload stands in for enciphered device code: bytes drawn from SHA-256 of a seed, whose last
four bytes are chosen so that the payload's CRC-32 is the one asked for. The device checks it.

The images in this folder were made with:

  make_image.py --kind 1 --version 1.2.10.0 --crc 0x7E4A91C3 --size 91036 \
      --title "Velkordrive QZ7 firmware" firmware_5005.bin
  make_image.py --kind 0 --version 1.2.0.0 --crc 0x1B2C3D4E --size 19332 \
      --title "Velkordrive QZ7 boot code" bootcode_5006.bin
"""

import argparse
import hashlib
import struct
import sys
import zlib

HEADER_LENGTH = 108
CRC_OFFSET = 76
TITLE_OFFSET = 16


def payload_bytes(seed, length):
    out = bytearray()
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(seed + struct.pack("<I", counter)).digest()
        counter += 1
    return bytes(out[:length])


def forced_tail(prefix, wanted):
    """Four bytes that give prefix + bytes the CRC-32 `wanted`.

    CRC-32 is affine over GF(2) in the bits of the tail, so the tail solves a 32 x 32 system."""
    base = zlib.crc32(prefix + bytes(4))
    columns = [zlib.crc32(prefix + struct.pack("<I", 1 << bit)) ^ base for bit in range(32)]
    # Rows of the augmented system: for output bit r, the input bits that flip it, and the wanted bit.
    rows = []
    for r in range(32):
        mask = 0
        for bit in range(32):
            if columns[bit] >> r & 1:
                mask |= 1 << bit
        rows.append([mask, (wanted ^ base) >> r & 1])
    solution = 0
    pivot_row = 0
    pivots = []
    for bit in range(32):
        found = next((i for i in range(pivot_row, 32) if rows[i][0] >> bit & 1), None)
        if found is None:
            continue
        rows[pivot_row], rows[found] = rows[found], rows[pivot_row]
        for i in range(32):
            if i != pivot_row and rows[i][0] >> bit & 1:
                rows[i][0] ^= rows[pivot_row][0]
                rows[i][1] ^= rows[pivot_row][1]
        pivots.append(bit)
        pivot_row += 1
    if pivot_row != 32:
        raise SystemExit("no tail gives that CRC")
    for row, bit in zip(rows, pivots):
        if row[1]:
            solution |= 1 << bit
    tail = struct.pack("<I", solution)
    assert zlib.crc32(prefix + tail) == wanted
    return tail


def version_word(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4 or any(p < 0 or p > 255 for p in parts):
        raise SystemExit("a version is four numbers 0-255: " + text)
    return parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]


def main():
    parser = argparse.ArgumentParser(description="Makes a firmware or boot-code image.")
    parser.add_argument("--kind", type=int, choices=(0, 1), required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--crc", type=lambda t: int(t, 0), required=True)
    parser.add_argument("--size", type=int, required=True, help="whole image, header included")
    parser.add_argument("--title", default="")
    parser.add_argument("output")
    args = parser.parse_args()

    payload_length = args.size - HEADER_LENGTH
    if payload_length < 4:
        raise SystemExit("the image needs room for a payload of at least 4 bytes")
    title = args.title.encode("latin-1")
    if len(title) >= CRC_OFFSET - TITLE_OFFSET:
        raise SystemExit("title too long")

    body = payload_bytes(("%d:%s" % (args.kind, args.version)).encode(), payload_length - 4)
    payload = body + forced_tail(body, args.crc)

    header = bytearray(HEADER_LENGTH)
    struct.pack_into("<IIII", header, 0, HEADER_LENGTH, args.kind, version_word(args.version), payload_length)
    header[TITLE_OFFSET:TITLE_OFFSET + len(title)] = title
    struct.pack_into("<I", header, CRC_OFFSET, args.crc)

    with open(args.output, "wb") as out:
        out.write(bytes(header) + payload)
    return 0


if __name__ == "__main__":
    sys.exit(main())
