#!/usr/bin/env python3
"""Writes the large seeds of the fuzz harnesses, those up to the caps the parsers enforce,
into <folder>/<harness>/ (scripts/fuzz.sh gives them to each harness beside fuzz/corpus/).
Made on each run, not kept in the repository. Inputs read by FuzzedDataProvider are laid
out as it reads them: texts from the front, then the remaining bytes, then the numbers
from the back."""
import json
import os
import shutil
import struct
import sys

MIB = 1024 * 1024
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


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
    # libFuzzer cuts an input at -max_len: a longer seed would never be run whole.
    with open(os.path.join(CORPUS, harness + ".max_len")) as f:
        max_len = int(f.read())
    if len(data) > max_len:
        sys.exit("%s/%s: %d bytes, beyond the harness's max_len of %d" % (harness, name, len(data), max_len))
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


def http_response_reader(folder):
    # Raw answers (not built from the input, not to HEAD), fed in pieces of up to 4 KiB.
    def raw(answer, piece=65536):
        return Provided().boolean(False).boolean(False).integer(piece - 1, 2).integer(4095, 3).integer(1, 4).bytes(answer)

    ok = b"HTTP/1.1 200 OK\r\n"

    def head_of(size):
        frame = b"X-Fill: \r\nContent-Length: 0\r\n\r\n"
        return ok + b"X-Fill: " + b"f" * (size - len(ok) - len(frame)) + b"\r\nContent-Length: 0\r\n\r\n"

    write(folder, "http_response_reader", "head_at_cap", raw(head_of(64 * 1024)))
    write(folder, "http_response_reader", "head_over_cap", raw(head_of(64 * 1024 + 1)))
    chunks = b"".join(b"1;e\r\n%c\r\n" % (97 + i % 26) for i in range(28000))
    write(folder, "http_response_reader", "tiny_chunks",
          raw(ok + b"Transfer-Encoding: chunked\r\n\r\n" + chunks + b"0\r\n\r\n", piece=3))
    write(folder, "http_response_reader", "long_body", raw(b"HTTP/1.0 200 OK\r\n\r\n" + bytes(range(256)) * 900))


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

    # A run with its report as saved, and an envelope up to the size a save allows (the report
    # kept short enough for both to fit in the harness's max_len).
    report = b"%PDF-1.7\n" + bytes(i & 0xFF for i in range(60000))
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
    # A key QSettings lists but cannot look up until it writes the file again (as
    # "recent.orphan"); in a small file the process read back what it held, not the file.
    lines.insert(3, "/recent.orphan=/home/user/configs/board_x.xml")
    write(folder, "preferences", "unreachable_key", ("\n".join(lines) + "\n").encode()[:65535] + b"\x01")


def committed(harness, name):
    with open(os.path.join(CORPUS, harness, name), "rb") as f:
        return f.read()


def padded(small, closing, total, tail=None):
    """The small document with white space before its last closing tag, to total bytes."""
    at = small.rindex(closing)
    head = small[:at] + b"\n"
    end = small[at:] if tail is None else tail
    return head + b" " * (total - len(head) - len(end)) + end


# What once froze and crashed the XML reader: 2,000 nested elements around 480 KiB of text,
# and 340,000 elements never closed.
DEEP_TEXT = b"<e>" * 2000 + b"t" * 491520 + b"</e>" * 2000
UNCLOSED = b"<e>" * 340000


def xml_documents(folder):
    board = committed("config_xml", "board_3")  # the configuration text, then the harness's byte
    write(folder, "xml_element", "board_3_at_limit", padded(board, b"</data>", MIB - 15))
    write(folder, "xml_element", "deep_text", DEEP_TEXT)
    write(folder, "xml_element", "unclosed", UNCLOSED)
    # The configuration harness reads its mode from the first byte.
    write(folder, "config_xml", "board_3_at_limit", b"\x00" + padded(board, b"</data>", MIB - 15))
    write(folder, "config_xml", "deep_text", b"\x00" + DEEP_TEXT)
    write(folder, "config_xml", "unclosed", b"\x00" + UNCLOSED)
    limits = committed("config_limit", "board_3")
    write(folder, "config_limit", "board_3_at_limit", padded(limits, b"</bms_config_limit>", 4 * MIB - 7))
    write(folder, "config_limit", "deep_text", DEEP_TEXT)
    write(folder, "config_limit", "unclosed", UNCLOSED)
    download = committed("cloud_config_answer", "download")
    write(folder, "cloud_config_answer", "download_at_limit",
          padded(download, b"</data>", MIB - 9, b"</data>\n\x00\r\x01\x01\x00\x01\x04"))


def pack_page_message(folder):
    # An exported state of a long run: some 1.6 MiB (the bridge takes up to 24 Mi characters,
    # but each run of the harness reads a message several times).
    samples = [{"t": i * 100, "cells": [3300 + (i + c) % 40 for c in range(16)], "temps": [25, 26, 25, 24]}
               for i in range(8000)]
    message = {"sessionId": "session-1", "type": "export", "requestId": "session-1-1", "revision": 42,
               "stateSchemaVersion": 3, "state": {"station": "EOL-3", "samples": samples}}
    write(folder, "pack_page_message", "export_large", json.dumps([message]).encode() + bytes([0, 0]))
    call = {"sessionId": "session-1", "method": "records.save",
            "params": {"runId": "run-big", "summary": {"status": "passed"}, "data": {"samples": samples[:3000]}}}
    write(folder, "pack_page_message", "call_large", json.dumps([call]).encode() + bytes([0, 0]))


def handoff(arguments):
    payload = b"\0".join(arguments)
    return b"QVL1" + struct.pack(">I", len(payload)) + payload


def single_instance_reader(folder):
    # Pieces: how many (from the back), then their lengths; the bytes are the rest.
    def sent(data, cuts=()):
        p = Provided().integer(len(cuts))
        for cut in cuts:
            p.integer(cut)
        return p.bytes(data)

    link = handoff([b"quorvane://connect?serial=ZWB0001"])
    write(folder, "single_instance_reader", "link", sent(link))
    write(folder, "single_instance_reader", "link_in_pieces", sent(link, (3, 5, 9)))
    write(folder, "single_instance_reader", "two_arguments", sent(handoff([b"--minimized", b"quorvane://open"])))
    write(folder, "single_instance_reader", "at_limit", sent(handoff([b"x" * (16 * 1024)]), (8, 64)))
    write(folder, "single_instance_reader", "beyond_limit", sent(b"QVL1" + struct.pack(">I", 16 * 1024 + 1)))
    write(folder, "single_instance_reader", "not_ours", sent(b"GET / HTTP/1.1\r\n\r\n"))
    write(folder, "launch_link", "handoff_at_limit", handoff([b"quorvane://connect?serial=" + b"Z" * (16 * 1024 - 26)]))


def battery_scan_rule(folder):
    label = b"SN:ZWB12345678;MFG:2025-03-01;CAP:280Ah;" * 100
    rules = {
        "serial": rb"SN:([A-Z0-9]{11})",
        "script": b"js:input.split(';').find(function (p) { return p.indexOf('SN:') === 0; }).slice(3)",
        "endless": b"js:for (;;) {}",
        "backtracking": rb"^(a+)+$",
        "large_label": rb"CAP:(\d+)Ah",
    }
    for name, rule in rules.items():
        scanned = b"a" * 40 + b"!" if name == "backtracking" else label
        write(folder, "battery_scan_rule", name, Provided().text(rule).bytes(scanned))


def pack_assets(folder):
    def path(pieces):
        p = Provided().boolean(True).integer(len(pieces) - 1)
        for piece in pieces:
            p.boolean(True).integer(piece)
        return p.bytes(b"")

    # Indexes into the harness's pieces: assets/, .., /, ./, pack_script, sdk.js, leak.txt, leakdir, ...
    write(folder, "pack_assets", "sdk", path([0, 4, 2, 5]))
    write(folder, "pack_assets", "leak", path([0, 6]))
    write(folder, "pack_assets", "leak_folder", path([0, 7, 2, 8]))
    write(folder, "pack_assets", "up_and_back", path([0, 1, 2, 0, 4, 2, 5]))
    write(folder, "pack_assets", "linked_inside", path([0, 9]))
    theme = {"brightness": "dark", "scaffoldBackgroundColor": "#121417", "colorScheme": {"onSurface": "#e6e8eb"}}
    write(folder, "pack_assets", "host_page", Provided().boolean(False).boolean(True).bytes(json.dumps(theme).encode()))


def answers(folder):
    # Documents up to the backend's answer limit (4 MiB): a success listing, mode and call from the back.
    # Few documents with long texts: each document costs the harness's checks far more than its bytes.
    documents = [{"$id": "t%03d" % i, "name": "Template %d " % i + "n" * 13000, "allow_features": ["config", "firmware"],
                  "ble_prefixes": ["ZWB", "ZWC"]} for i in range(320)]
    body = json.dumps({"total": len(documents), "documents": documents}).encode()
    while len(body) > 4 * MIB - 64:
        documents.pop()
        body = json.dumps({"total": len(documents), "documents": documents}).encode()
    write(folder, "backend_answer", "listing_large", Provided().boolean(True).integer(2).boolean(True).integer(0)
          .boolean(False).bytes(body))
    # A gateway answer and release metadata padded with members the reader skips, to 1 MiB.
    update = {"data": {"ota": {"available": True, "version": "2.3.0", "ticket": "t-1", "expiresAt": 1767225600000}},
              "notes": "n" * (MIB - 200)}
    write(folder, "gateway_answer", "update_large", json.dumps(update).encode())
    metadata = json.loads(committed("release_answer", "metadata")[:-1])
    metadata["source"]["notes"] = "n" * (MIB - 800)
    write(folder, "release_answer", "metadata_large", json.dumps(metadata).encode() + b"\x00")
    settings = {"telemetryGatewayUrl": "https://gw.example", "guardWordA": "0x1234"}
    settings.update({"extra%05d" % i: "v" * 80 for i in range(11000)})
    write(folder, "settings", "deployment_large", json.dumps(settings).encode()[: MIB - 2] + b"}")
    # An object of 70,000 keys in 1 MiB: the library's own reader took over a minute on it.
    many = b"{" + b",".join(b'"k%d":%d' % (i, i) for i in range(70000)) + b"}"
    write(folder, "settings", "many_keys", many)
    write(folder, "gateway_answer", "many_keys", many)
    write(folder, "release_answer", "many_keys", many + b"\x00")
    entry = json.loads(committed("cloud_config_entry", "full.json"))
    entry["remark"] = "r" * 500
    entry["uploader"]["name"] = "N" * 4096
    write(folder, "cloud_config_entry", "long_texts", json.dumps(entry).encode())


def deep_json(folder):
    # Nested far past the reader's depth, within the settings file's cap: every start crashed on it.
    write(folder, "json_reader", "nested_400000", b"[" * 400000 + b"]" * 400000)
    write(folder, "json_reader", "open_400000", b"{\"a\":" * 100000 + b"[" * 400000)
    deep = b"[" * 400000 + b"]" * 400000
    write(folder, "settings", "deep_backend_endpoint",
          b'{"telemetryGatewayUrl": "https://gw.example", "backendEndpoint": ' + deep + b', "guardWordA": 7}')
    write(folder, "settings", "deep_vendor_can_library_path", b'{"vendorCanLibraryPath": ' + deep + b'}')


def pack_package(folder):
    plain = committed("pack_package", "plain.bms-pack.js")
    body = b"\n".join(b"function step%06d() { return %d; }" % (i, i) for i in range(480000))
    write(folder, "pack_package", "body_near_limit", plain + b"\n" + body[: 16 * MIB - len(plain) - 64])


HARNESSES = [pack_http_answer, http_response_reader, firmware_download, stored_records, preferences, xml_documents, pack_page_message,
             single_instance_reader, battery_scan_rule, pack_assets, answers, pack_package, deep_json]

if __name__ == "__main__":
    target = sys.argv[1]
    shutil.rmtree(target, ignore_errors=True)
    for make in HARNESSES:
        make(target)
