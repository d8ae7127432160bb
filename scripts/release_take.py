#!/usr/bin/env python3
"""Takes the files of a release into a folder of verify-release.sh's own,
bounded, following nothing:

    release_take.py list FOLDER
    release_take.py files FOLDER OUT NAME=MAX_BYTES ...
    release_take.py zip ZIP OUT NAME=MAX_BYTES ...

list: every object of FOLDER, whatever its name or kind, in the order of
its names' bytes, as two fields each ended by NUL: its name and what it is
("a file", "a folder", "a symbolic link", "a FIFO"...), never followed.

files: each FOLDER/NAME that is there is copied into OUT when it is a
regular file (a symbolic link is never followed, a FIFO or device never
opened) of at most its MAX_BYTES.

zip: the entries NAME of ZIP are unpacked into OUT, each with the time
the zip gives it (in UTC), when the zip's directory says that each is
there once, not encrypted, stored or deflated, and at most its MAX_BYTES;
no byte more than that is ever inflated. What is wrong is written as
records of three fields, each ended by NUL: a verdict (MISSING, EXTRA or
DIFFERS), the entry's name and why; an entry that is wrong is not
unpacked. A zip that cannot be read at all is one record with an empty
name. A file of FOLDER that is not taken is a record DIFFERS too.
"""

import calendar
import os
import stat
import sys
import zipfile

KINDS = [(stat.S_ISREG, "a file"), (stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"),
         (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
         (stat.S_ISSOCK, "a socket")]
CHUNK = 1 << 16


class Refused(Exception):
    pass


def kind_of(mode):
    for test, kind in KINDS:
        if test(mode):
            return kind
    return "an object"


def too_large(size, limit):
    return f"{size} bytes, more than the {limit} that a release's file of this name has at most"


def copy_bounded(source, out, limit):
    """Copies at most LIMIT bytes of the open file SOURCE to OUT; refuses
    one that holds more."""
    written = 0
    with open(out, "wb") as target:
        while True:
            chunk = source.read(min(CHUNK, limit + 1 - written))
            if not chunk:
                return
            written += len(chunk)
            if written > limit:
                raise Refused(f"more than the {limit} bytes that a release's file of this name has at most")
            target.write(chunk)


def take_file(folder, name, out, limit):
    # O_PATH opens the object itself, whatever it is, without reading it;
    # only a regular file is then opened for reading, through that handle.
    directory = os.open(folder, os.O_PATH | os.O_DIRECTORY)
    try:
        handle = os.open(name, os.O_PATH | os.O_NOFOLLOW, dir_fd=directory)
    finally:
        os.close(directory)
    try:
        mode = os.fstat(handle)
        if not stat.S_ISREG(mode.st_mode):
            raise Refused(f"{kind_of(mode.st_mode)}, not a file")
        if mode.st_size > limit:
            raise Refused(too_large(mode.st_size, limit))
        with open(f"/proc/self/fd/{handle}", "rb") as source:
            copy_bounded(source, out, limit)
    finally:
        os.close(handle)


def write_fields(*fields):
    sys.stdout.buffer.write(b"".join(field.replace("\0", "\\x00").encode("utf-8", "surrogateescape") + b"\0"
                                     for field in fields))


def record(verdict, name, why):
    write_fields(verdict, name, why)


def list_folder(folder):
    with os.scandir(folder) as entries:
        objects = sorted(entries, key=lambda entry: os.fsencode(entry.name))
    for entry in objects:
        write_fields(entry.name, kind_of(entry.stat(follow_symlinks=False).st_mode))


def take_zip(path, out, limits):
    try:
        archive = zipfile.ZipFile(path)
        infos = archive.infolist()
    except (zipfile.BadZipFile, OSError, ValueError, EOFError) as error:
        record("DIFFERS", "", f"it cannot be read as a zip: {error}")
        return
    names = [info.filename for info in infos]
    for name in limits:
        if name not in names:
            record("MISSING", name, "")
    for info in infos:
        name = info.filename
        if name not in limits:
            record("EXTRA", name, "")
            continue
        if names.count(name) > 1:
            if info is next(i for i in infos if i.filename == name):
                record("DIFFERS", name, "in the zip more than once")
            continue
        if info.flag_bits & 0x1:
            record("DIFFERS", name, "an encrypted entry, which a release does not have")
        elif info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            record("DIFFERS", name, f"packed by method {info.compress_type}, which a release's zip does not use")
        elif info.file_size > limits[name]:
            record("DIFFERS", name, too_large(info.file_size, limits[name]))
        else:
            target = os.path.join(out, name)
            try:
                # The entry's own reader stops at the size that the zip's
                # directory gives, and checks its CRC there.
                with archive.open(info) as source:
                    copy_bounded(source, target, limits[name])
            except (zipfile.BadZipFile, Refused, OSError, EOFError, ValueError) as error:
                os.remove(target)
                record("DIFFERS", name, f"it cannot be unpacked: {error}")
                continue
            moment = calendar.timegm(info.date_time + (0, 0, -1))
            os.utime(target, (moment, moment))


def main(argv):
    if len(argv) == 3 and argv[1] == "list":
        list_folder(argv[2])
        return 0
    if len(argv) < 4 or argv[1] not in ("files", "zip"):
        sys.exit(__doc__)
    limits = dict((pair.split("=", 1)[0], int(pair.split("=", 1)[1])) for pair in argv[4:])
    if argv[1] == "zip":
        take_zip(argv[2], argv[3], limits)
        return 0
    for name, limit in limits.items():
        try:
            take_file(argv[2], name, os.path.join(argv[3], name), limit)
        except FileNotFoundError:
            pass
        except Refused as refused:
            record("DIFFERS", name, str(refused))
        except OSError as error:
            record("DIFFERS", name, f"it cannot be read: {error.strerror}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
