#!/usr/bin/env python3
"""What an Authenticode signature holds, for verify-release.sh: every byte of
it is read, and one that holds nothing but what a release's signature needs
passes.

    signature_contents.py SIGNATURE.der OUT_DIR [SIGNED.exe]
    signature_contents.py - OUT_DIR SIGNED.exe

SIGNATURE.der is the PKCS#7 SignedData that osslsigncode extract-signature
took from a signed file. It must be that and no more (no bytes after it, no
CRLs), in DER, with exactly one signer, whose digest algorithm is the one
that the signed data lists, and alone; the signer's unauthenticated
attributes may hold one RFC 3161 time-stamp token and nothing else. The
token is held to the same rules, with no unauthenticated attribute at all.

Written to OUT_DIR for the caller to judge:
  cert-N.der       every certificate of the signature
  signer.der       the one that the signer entry names (issuer and serial)
  timestamp.der    the time-stamp token, when there is one, and
  signed-digest.bin  the signer's signature value, which its imprint covers
  tsa-cert-N.der   every certificate of the token
With SIGNED.exe, its certificate table must hold that signature alone,
padded with zeros to 8 bytes, and end the file.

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

SEQUENCE, SET, INTEGER, OCTET_STRING, OID = 0x30, 0x31, 0x02, 0x04, 0x06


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
        # DER writes a length in as few bytes as it takes.
        if length < 0x80 or data[at] == 0:
            raise Refused("an element of the signature has a length that DER does not allow")
        at += count
    if at + length > len(data):
        raise Refused("an element of the signature runs past its end")
    return tag, at, at + length


class Element:
    def __init__(self, data, start):
        self.data = data
        self.start = start
        self.tag, self.content, self.end = tlv(data, start)

    @property
    def bytes(self):
        return self.data[self.start:self.end]

    @property
    def value(self):
        return self.data[self.content:self.end]

    def children(self):
        found, at = [], self.content
        while at < self.end:
            found.append(Element(self.data, at))
            at = found[-1].end
        return found


def oid(element):
    value = element.value
    if not value:
        raise Refused("an object identifier of the signature is empty")
    parts = [value[0] // 40, value[0] % 40]
    number = 0
    for byte in value[1:]:
        number = (number << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(number)
            number = 0
    return ".".join(str(p) for p in parts)


def fields(element, tags, what):
    """ELEMENT's children, which must have exactly TAGS, in order (a tag
    followed by ? may be left out)."""
    found = element.children()
    taken, at = [], 0
    for spec in tags:
        optional = isinstance(spec, tuple)
        tag = spec[0] if optional else spec
        if at < len(found) and found[at].tag == tag:
            taken.append(found[at])
            at += 1
        elif optional:
            taken.append(None)
        else:
            raise Refused(f"{what} is not in the form of a PKCS#7 signature")
    if at != len(found):
        raise Refused(f"{what} holds {len(found) - at} elements more than a PKCS#7 signature has")
    return taken


def content_info(data, start, end, where):
    """The SignedData inside the ContentInfo that DATA[start:end] is, alone."""
    info = Element(data, start)
    if info.tag != SEQUENCE or info.end != end:
        raise Refused(f"{where} is not one PKCS#7 element")
    kind, explicit = fields(info, [OID, 0xA0], where)
    if oid(kind) != SIGNED_DATA:
        raise Refused(f"{where} is not PKCS#7 signed data")
    (signed,) = fields(explicit, [SEQUENCE], f"the content of {where}")
    return signed


def certificate_names(certificate):
    """The issuer (DER) and serial number (its content) of a certificate."""
    tbs = certificate.children()[0]
    parts = tbs.children()
    if parts and parts[0].tag == 0xA0:
        parts = parts[1:]
    if len(parts) < 3 or parts[0].tag != INTEGER or parts[2].tag != SEQUENCE:
        raise Refused("a certificate in the signature is not one")
    return parts[2].bytes, parts[0].value


def signed_data(data, start, end, where, out, prefix, may_time_stamp):
    """Checks the ContentInfo in DATA[start:end] and writes what it holds
    to OUT (certificates named PREFIX-N.der)."""
    signed = content_info(data, start, end, where)
    version, algorithms, _content, certificates, crls, signers = fields(
        signed, [INTEGER, SET, SEQUENCE, (0xA0,), (0xA1,), SET], f"the signed data of {where}")
    if crls is not None:
        raise Refused(f"{where} carries CRLs, which a release's signature does not")
    found = certificates.children() if certificates is not None else []
    for n, certificate in enumerate(found, 1):
        if certificate.tag != SEQUENCE:
            raise Refused(f"a certificate of {where} is not one")
        with open(os.path.join(out, f"{prefix}-{n}.der"), "wb") as f:
            f.write(certificate.bytes)
    entries = signers.children()
    if len(entries) != 1:
        raise Refused(f"{where} has {len(entries)} signers, not one")
    entry = entries[0]
    if entry.tag != SEQUENCE:
        raise Refused(f"the signer of {where} is not in the form of a PKCS#7 signer")
    _, sid, digest, authenticated, _, value, unauthenticated = fields(
        entry, [INTEGER, SEQUENCE, SEQUENCE, 0xA0, SEQUENCE, OCTET_STRING, (0xA1,)], f"the signer of {where}")
    listed = algorithms.children()
    if [a.bytes for a in listed] != [digest.bytes]:
        raise Refused(f"the digest algorithms that {where} lists ({algorithms.end - algorithms.content} bytes) "
                      "are not its signer's alone")
    issuer, serial = fields(sid, [SEQUENCE, INTEGER], f"the signer entry of {where}")
    # A copy of a certificate is that certificate (a time-stamping
    # authority may send its own twice).
    named = list({c.bytes: c for c in found if certificate_names(c) == (issuer.bytes, serial.value)}.values())
    if not named:
        raise Refused(f"no certificate of {where} is the one its signer entry names")
    if len(named) > 1:
        raise Refused(f"{len(named)} certificates of {where} are the one its signer entry names")
    if prefix == "cert":
        with open(os.path.join(out, "signer.der"), "wb") as f:
            f.write(named[0].bytes)
    if unauthenticated is None:
        return
    attributes = unauthenticated.children()
    for attribute in attributes:
        pair = attribute.children() if attribute.tag == SEQUENCE else []
        if len(pair) != 2 or pair[0].tag != OID or pair[1].tag != SET:
            raise Refused(f"an unauthenticated attribute of {where} is not a type and its values")
        kind, size = oid(pair[0]), attribute.end - attribute.start
        if kind != TIME_STAMP or not may_time_stamp:
            raise Refused(f"{where} carries an unauthenticated attribute {kind} of {size} bytes, which is not "
                          "an RFC 3161 time stamp" + ("" if may_time_stamp else " of its signer"))
        if len(attributes) != 1:
            raise Refused(f"{where} carries {len(attributes)} unauthenticated attributes, not one time stamp")
        values = pair[1].children()
        if len(values) != 1:
            raise Refused(f"the time stamp of {where} holds {len(values)} tokens, not one")
        token = values[0]
        signed_data(data, token.start, token.end, f"the time stamp of {where}", out, "tsa-cert", False)
        with open(os.path.join(out, "timestamp.der"), "wb") as f:
            f.write(token.bytes)
        with open(os.path.join(out, "signed-digest.bin"), "wb") as f:
            f.write(value.value)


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
        signed_data(data, 0, len(data), "the signature", argv[2], "cert", True)
        if exe is not None:
            certificate_table(exe, data)
    except (Refused, struct.error, IndexError) as refused:
        print(refused if isinstance(refused, Refused) else f"it cannot be read: {refused}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
