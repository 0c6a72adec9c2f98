#!/usr/bin/env python3
"""Writes the large seeds of the fuzz harnesses, those up to the caps the parsers enforce,
into <folder>/<harness>/ (scripts/fuzz.sh gives them to each harness beside fuzz/corpus/).
Made on each run, not kept in the repository. Inputs read by FuzzedDataProvider are laid
out as it reads them: texts from the front, then the remaining bytes, then the numbers
from the back."""
import hashlib
import json
import os
import sys

MIB = 1024 * 1024


class Provided:
    """An input for FuzzedDataProvider, built in the order the harness consumes it."""

    def __init__(self):
        self.front = b""
        self.back = b""  # in consumption order; written reversed at the end

    def integer(self, value, width=1):
        # ConsumeIntegralInRange takes the lowest byte last: the first byte read is the highest.
        for shift in reversed(range(width)):
            self.back += bytes([(value >> (8 * shift)) & 0xFF])
        return self

    def boolean(self, value):
        return self.integer(1 if value else 0)

    def text(self, value):
        # ConsumeRandomLengthString: a backslash is doubled, "\\" and another byte ends the text.
        self.front += value.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def bytes(self, rest):
        return self.front + rest + self.back[::-1]


def write(folder, harness, name, data):
    path = os.path.join(folder, harness)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def pack_http_answer(folder):
    # status from the list (index), method GET, type json, not chunked, framing as sent, no cut, fields.
    def answer(body, chunked=False, fields=()):
        p = Provided().boolean(True).integer(0).integer(0).integer(0).boolean(chunked).integer(0).integer(0, 2)
        p.integer(len(fields))
        for name, value in fields:
            p.text(name).text(value)
        return p.bytes(body)

    listing = json.dumps({"items": [{"sn": "ZWB%05d" % i, "cells": [3300 + i % 7] * 16} for i in range(6000)]}).encode()
    write(folder, "pack_http_answer", "listing_near_limit", answer(listing[: MIB - 2] + b"]}"))
    write(folder, "pack_http_answer", "at_limit", answer(b"a" * MIB, fields=[(b"X-Trace", b"1")]))
    write(folder, "pack_http_answer", "beyond_limit", answer(b"a" * (MIB + 1)))
    write(folder, "pack_http_answer", "chunked_beyond_limit", answer(b"b" * (MIB + 1), chunked=True))


def release_file(image_bytes):
    # A header block the image starts behind, then an image that looks like code.
    image = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(image_bytes))
    return b"\x5a" * 0x100 + image


def firmware_download(folder):
    def download(file, part=0, part_length=0, serve=0, position=0, range_text=b""):
        p = Provided().integer(part).integer(part_length, 3).integer(serve).integer(0, 4)  # checksum header right
        p.integer(0, 2).integer(position, 4).integer(0x100, 2).text(range_text)
        return p.bytes(file)

    small = release_file(20000)
    large = release_file(MIB - 0x100)
    write(folder, "firmware_download", "whole", download(small))
    write(folder, "firmware_download", "resumed", download(small, part=1, part_length=9000))
    write(folder, "firmware_download", "resumed_large", download(large, part=1, part_length=MIB // 2))
    write(folder, "firmware_download", "whole_large", download(large))
    write(folder, "firmware_download", "cut_off", download(small, serve=5, position=4000))
    write(folder, "firmware_download", "longer", download(small, part=1, part_length=100, serve=6))
    write(folder, "firmware_download", "garbled_range", download(small, part=1, part_length=100, serve=2,
                                                                  range_text=b"bytes 100-19999/20256"))


HARNESSES = [pack_http_answer, firmware_download]

if __name__ == "__main__":
    target = sys.argv[1]
    for make in HARNESSES:
        make(target)
