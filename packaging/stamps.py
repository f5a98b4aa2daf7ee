#!/usr/bin/env python3
"""Fails unless every time stamp inside each artefact is at or before EPOCH: the ar members, tar
entries and gzip headers of a .deb, an RPM's build time and file times, the entries and gzip
header of a tarball (the source packages' and the npm package's too), a zip's entries (their DOS times read as UTC, as
packaging/cpack.sh writes them, and their Unix times where present). A .buildinfo is passed
over: its Build-Date is when the build ran, by design (packaging/check.sh checks its fields).

Usage: stamps.py EPOCH ARTEFACT...
"""
import calendar
import gzip
import io
import struct
import subprocess
import sys
import tarfile
import zipfile


def gzip_stamp(data):
    return [struct.unpack("<I", data[4:8])[0]] if data[:2] == b"\x1f\x8b" else []


def tar_stamps(data):
    stamps = gzip_stamp(data)
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        stamps += [member.mtime for member in tar.getmembers()]
    return stamps


def deb_stamps(data):
    assert data[:8] == b"!<arch>\n", "not an ar archive"
    stamps, offset = [], 8
    while offset < len(data):
        header = data[offset:offset + 60]
        name, size = header[:16].decode().strip(), int(header[48:58])
        stamps.append(int(header[16:28]))
        member = data[offset + 60:offset + 60 + size]
        if name.startswith(("control.tar", "data.tar")):
            stamps += tar_stamps(member)
        offset += 60 + size + size % 2
    return stamps


def rpm_stamps(path):
    out = subprocess.run(["rpm", "-qp", "--qf", "%{BUILDTIME}\n[%{FILEMTIMES}\n]", path],
                         check=True, capture_output=True, text=True).stdout
    return [int(line) for line in out.split()]


def zip_stamps(data):
    stamps = []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            stamps.append(calendar.timegm(info.date_time + (0, 0, 0)))
            extra = info.extra
            while len(extra) >= 4:
                tag, size = struct.unpack("<HH", extra[:4])
                # The extended time stamp: flags, then the modification time first.
                if tag == 0x5455 and size >= 5 and extra[4] & 1:
                    stamps.append(struct.unpack("<I", extra[5:9])[0])
                extra = extra[4 + size:]
    return stamps


def main():
    epoch, late = int(sys.argv[1]), 0
    for path in sys.argv[2:]:
        data = open(path, "rb").read()
        if path.endswith(".deb"):
            stamps = deb_stamps(data)
        elif path.endswith(".rpm"):
            stamps = rpm_stamps(path)
        elif path.endswith((".tar.gz", ".tar.xz", ".tgz")):
            stamps = tar_stamps(data)
        elif path.endswith(".zip"):
            stamps = zip_stamps(data)
        elif path.endswith(".buildinfo"):
            print(f"passed over: {path}: its Build-Date is the build's")
            continue
        else:
            continue
        newest = max(stamps)
        if newest > epoch:
            print(f"FAIL: {path}: stamped {newest}, after SOURCE_DATE_EPOCH {epoch}")
            late += 1
        else:
            print(f"ok: {path}: {len(stamps)} time stamps, none after {epoch}")
    sys.exit(1 if late else 0)


main()
