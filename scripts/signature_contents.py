#!/usr/bin/env python3
"""What an Authenticode signature holds, for verify-release.sh: one that
holds nothing but what a release's signature needs passes.

    signature_contents.py SIGNATURE.der CERTS_DIR [SIGNED.exe]
    signature_contents.py - CERTS_DIR SIGNED.exe

SIGNATURE.der is the PKCS#7 SignedData that osslsigncode extract-signature
took from a signed file. It must be that and no more (no bytes after it),
with exactly one signer, whose unauthenticated attributes are RFC 3161 time
stamps and nested signatures alone; a nested signature is held to the same
rules. Every certificate of the signature and of its nested ones is written
to CERTS_DIR as cert-S-N.der (S is 1 for the signature itself, 2 and on for
its nested ones), for the caller to chain to its CA, and the number of
signatures is printed. With SIGNED.exe, its
certificate table must hold that signature alone, padded with zeros to 8
bytes, and end the file.

On anything else it prints why, in one line, and exits with 1. With - for
SIGNATURE.der, the signature is the one that the exe's certificate table
begins with: what to say of an exe whose signature osslsigncode cannot take
out.
"""

import os
import struct
import sys

SIGNED_DATA = "1.2.840.113549.1.7.2"
TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"


class Refused(Exception):
    pass


def tlv(data, at):
    """The tag, the content's start and its end of the DER element at AT."""
    if at + 2 > len(data):
        raise Refused("the signature ends inside an element")
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or at + count > len(data):
            raise Refused("an element of the signature has a length that DER does not allow")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + length > len(data):
        raise Refused("an element of the signature runs past its end")
    return tag, at, at + length


def children(data, start, end):
    found = []
    while start < end:
        tag, content, after = tlv(data, start)
        found.append((tag, start, content, after))
        start = after
    return found


def oid(data, content, after):
    value = data[content:after]
    parts = [value[0] // 40, value[0] % 40]
    number = 0
    for byte in value[1:]:
        number = (number << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(number)
            number = 0
    return ".".join(str(p) for p in parts)


def expect(element, tag, what):
    if element[0] != tag:
        raise Refused(f"{what} is not where a PKCS#7 signature has it")
    return element


def signed_data(data, start, end, where, certificates):
    """Checks the ContentInfo in DATA[start:end]; adds a list of its
    certificates to CERTIFICATES, and then its nested signatures' lists;
    gives the number of signatures that it and its nested ones make."""
    info = children(data, start, end)
    if len(info) != 1:
        raise Refused(f"{where} is not one PKCS#7 element")
    _, _, content, after = expect(info[0], 0x30, where)
    parts = children(data, content, after)
    if len(parts) != 2 or parts[0][0] != 0x06 or oid(data, parts[0][2], parts[0][3]) != SIGNED_DATA:
        raise Refused(f"{where} is not PKCS#7 signed data")
    explicit = expect(parts[1], 0xA0, f"the content of {where}")
    inner = children(data, explicit[2], explicit[3])
    if len(inner) != 1:
        raise Refused(f"the content of {where} is not one element")
    fields = children(data, expect(inner[0], 0x30, f"the signed data of {where}")[2], inner[0][3])
    signer_infos = expect(fields[-1], 0x31, f"the signers of {where}")
    certificates.append([data[cert[1]:cert[3]] for tag, _, content, after in fields if tag == 0xA0
                         for cert in children(data, content, after)])
    signers = children(data, signer_infos[2], signer_infos[3])
    if len(signers) != 1:
        raise Refused(f"{where} has {len(signers)} signers, not one")
    signer = children(data, expect(signers[0], 0x30, f"the signer of {where}")[2], signers[0][3])
    count = 1
    for tag, _, content, after in signer:
        if tag != 0xA1:
            continue
        for attribute in children(data, content, after):
            pair = children(data, attribute[2], attribute[3])
            if len(pair) != 2 or pair[0][0] != 0x06:
                raise Refused(f"an unauthenticated attribute of {where} is not a type and its values")
            kind = oid(data, pair[0][2], pair[0][3])
            size = attribute[3] - attribute[1]
            if kind == TIME_STAMP:
                continue
            if kind == NESTED_SIGNATURE:
                for value in children(data, pair[1][2], pair[1][3]):
                    count += signed_data(data, value[1], value[3], f"a signature nested in {where}", certificates)
                continue
            raise Refused(f"{where} carries an unauthenticated attribute {kind} of {size} bytes, which is neither "
                          "a time stamp nor a nested signature")
    return count


def table_of(data):
    """Where the PE file's certificate table is, and its size."""
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    offset, size = struct.unpack_from("<II", data, directories + 4 * 8)
    if not size:
        raise Refused("it carries no signature")
    return offset, size


def first_signature(data):
    """The DER element that the exe's certificate table begins with."""
    offset, _ = table_of(data)
    _, _, end = tlv(data, offset + 8)
    return data[offset + 8:end]


def certificate_table(data, signature):
    """The PE file's certificate table: the signature alone, 8-byte aligned
    with zeros, at the file's end."""
    offset, size = table_of(data)
    length, _, _ = struct.unpack_from("<IHH", data, offset)
    entry = data[offset + 8:offset + length]
    if not entry.startswith(signature):
        raise Refused("its certificate table's first entry is not the signature")
    # What follows the signature up to the table's end: the alignment to
    # 8 bytes, inside the entry or after it, and no more.
    padding = data[offset + 8 + len(signature):offset + size]
    if len(padding) != -(8 + len(signature)) % 8:
        raise Refused(f"its certificate table holds {size - 8 - len(signature)} bytes beside the signature's "
                      f"{len(signature)}: more than its 8-byte alignment")
    if padding.strip(b"\0"):
        raise Refused("its certificate table's alignment bytes are not zeros")
    if offset + size != len(data):
        raise Refused(f"{len(data) - offset - size} bytes follow its certificate table")


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    certificates = []
    exe = None
    if len(argv) == 4:
        with open(argv[3], "rb") as f:
            exe = f.read()
    try:
        if argv[1] == "-" and exe is not None:
            data = first_signature(exe)
        else:
            with open(argv[1], "rb") as f:
                data = f.read()
        _, _, end = tlv(data, 0)
        if end != len(data):
            raise Refused(f"{len(data) - end} bytes follow the signature")
        count = signed_data(data, 0, len(data), "the signature", certificates)
        if exe is not None:
            certificate_table(exe, data)
    except (Refused, struct.error, IndexError) as refused:
        print(refused if isinstance(refused, Refused) else f"it cannot be read: {refused}")
        return 1
    for s, signature in enumerate(certificates, 1):
        for n, cert in enumerate(signature, 1):
            with open(os.path.join(argv[2], f"cert-{s}-{n}.der"), "wb") as f:
                f.write(cert)
    print(count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
