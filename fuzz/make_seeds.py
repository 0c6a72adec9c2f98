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


def telemetry_point(cells):
    point = {"soc": 87.5, "soh": 99, "packVoltage": 52.81, "current": -12.4, "cycleCount": 412, "alarms": [],
             "balancing": [False] * cells, "chargeMosfet": True, "dischargeMosfet": True}
    point.update({"cell%02dVoltage" % i: 3.3 + (i % 7) / 1000 for i in range(cells)})
    point.update({"temperature%d" % i: 24 + i for i in range(8)})
    return json.dumps(point, separators=(",", ":")).encode()


def stored_records(folder):
    def int64(p, value):
        return p.integer(0 if value is None else 1).integer((value + 2 ** 63) % 2 ** 64, 8) if value is not None else p.integer(0)

    def text(p, value):
        return p.integer(4).text(value)

    # A point the buffer stores, a row of another program's with a large point, a registration.
    p = Provided().boolean(True).text(telemetry_point(32)[:4096])
    int64(p, 1700000000000)
    text(p, b"dynamic")
    text(p, telemetry_point(2000)[:65536])
    for value in (b"ZW-16S", b"1.2", b"3.5"):
        text(p, value)
    text(p, json.dumps({"manufacturer": "ZW", "cells": 16, "note": "x" * 60000}).encode())
    int64(p, 1700000000000)
    write(folder, "stored_records", "telemetry_large", p.bytes(b""))

    # A run with its report as saved, and an envelope up to the size a save allows.
    report = b"%PDF-1.7\n" + bytes(i & 0xFF for i in range(65000))
    envelope = {"runId": "run-1", "schemaVersion": 1, "reportExpected": True,
                "summary": {"status": "passed", "startedAt": "2025-03-01T08:00:00.000Z",
                            "finishedAt": "2025-03-01T08:05:00.000Z", "serialNumber": "SN-1"},
                "config": {"station": "EOL-3"}, "data": {"samples": []}}
    sample = {"t": 0, "cells": [3300] * 16, "temps": [25] * 4}
    text_envelope = json.dumps(envelope).encode()
    while len(text_envelope) < MIB - 200:
        envelope["data"]["samples"].extend([sample] * 100)
        text_envelope = json.dumps(envelope).encode()
    for name, body in (("record_saved", json.dumps(dict(envelope, data={"samples": [sample] * 3})).encode()),
                       ("record_large", text_envelope)):
        p = Provided().boolean(False).boolean(True).text(report).boolean(True)
        text(p, b"complete")
        p.integer(0)
        int64(p, 3)
        text(p, b"report.pdf")
        p.boolean(False)
        write(folder, "stored_records", name, p.bytes(body))


def preferences(folder):
    lines = ["[General]", 'privacy.cloudUploadConsent="{\\"version\\":1,\\"enabled\\":true}"',
             "privacy.diagnosticsConsent.v1=true"]
    lines += ["recent.config%04d=/home/user/configs/board_%d.xml" % (i, i) for i in range(1400)]
    lines += ["[window]", "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)"]
    write(folder, "preferences", "many_settings", ("\n".join(lines) + "\n").encode()[:65535] + b"\x01")


HARNESSES = [pack_http_answer, firmware_download, stored_records, preferences]

if __name__ == "__main__":
    target = sys.argv[1]
    for make in HARNESSES:
        make(target)
