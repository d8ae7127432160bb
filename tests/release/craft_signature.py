#!/usr/bin/env python3
"""Makes a signed exe that a tamperer would, from a signed one: its
signature read from the certificate table, changed, and put back, with the
table's size and the PE checksum mended, so that only the change is wrong.

    craft_signature.py digest-algorithms IN OUT    1 KiB more in digestAlgorithms
    craft_signature.py time-stamp-text IN OUT      a time-stamp attribute holding text
    craft_signature.py graft IN OUT DONOR          DONOR's time stamp on IN's signer
    craft_signature.py token-byte IN OUT           a byte of the time stamp's own signature changed
    craft_signature.py pad IN OUT BYTES            BYTES of zeros more in the certificate table
    craft_signature.py certificate IN OUT CERT.pem CERT.pem (DER inside PEM) last among the certificates
"""

import struct
import sys

TIME_STAMP_OID = bytes.fromhex("060a2b0601040182370303 01".replace(" ", ""))


def length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


class Node:
    """A DER element: a tag and either its children or its bytes."""

    def __init__(self, tag, value=None, children=None):
        self.tag, self.value, self.children = tag, value, children

    def encode(self):
        content = b"".join(c.encode() for c in self.children) if self.children is not None else self.value
        return bytes([self.tag]) + length(len(content)) + content


def parse(data, at=0, end=None):
    end = len(data) if end is None else end
    nodes = []
    while at < end:
        tag, size = data[at], data[at + 1]
        at += 2
        if size & 0x80:
            count = size & 0x7F
            size = int.from_bytes(data[at:at + count], "big")
            at += count
        content = data[at:at + size]
        if tag & 0x20:
            nodes.append(Node(tag, children=parse(data, at, at + size)))
        else:
            nodes.append(Node(tag, value=content))
        at += size
    return nodes


def signed_data(info):
    return info.children[1].children[0]


def signer(info):
    return signed_data(info).children[-1].children[0]


def unauthenticated(entry):
    if entry.children[-1].tag != 0xA1:
        entry.children.append(Node(0xA1, children=[]))
    return entry.children[-1]


def table(data):
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    directory = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112) + 4 * 8
    return optional, directory, struct.unpack_from("<II", data, directory)


def with_table(data, signature, padding=0):
    """DATA with its certificate table holding SIGNATURE (8-byte aligned),
    PADDING zeros after it, and the PE checksum made again."""
    optional, directory, (offset, _) = table(data)
    # The entry's length counts its alignment, as osslsigncode writes it.
    aligned = 8 + len(signature) + -(8 + len(signature)) % 8
    entry = struct.pack("<IHH", aligned, 0x0200, 0x0002) + signature
    entry += bytes(aligned - len(entry) + padding)
    data = bytearray(data[:offset] + entry)
    struct.pack_into("<I", data, directory + 4, len(entry))
    struct.pack_into("<I", data, optional + 64, 0)
    total = 0
    for (word,) in struct.iter_unpack("<H", data + bytes(len(data) % 2)):
        total = (total & 0xFFFF) + (total >> 16) + word
    total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", data, optional + 64, ((total + (total >> 16)) & 0xFFFF) + len(data))
    return bytes(data)


def signature_of(data):
    """The signature that the certificate table begins with (its entry
    holds the alignment too)."""
    _, _, (offset, _) = table(data)
    size = data[offset + 9]
    if size & 0x80:
        size = int.from_bytes(data[offset + 10:offset + 10 + (size & 0x7F)], "big") + 2 + (size & 0x7F)
    else:
        size += 2
    return parse(data[offset + 8:offset + 8 + size])[0]


def main(argv):
    mode, source, out = argv[1:4]
    data = open(source, "rb").read()
    info = signature_of(data)
    padding = 0
    if mode == "digest-algorithms":
        # An algorithm identifier of 1 KiB that no signer uses.
        junk = Node(0x30, children=[Node(0x06, value=bytes.fromhex("2a864886f70d0202")), Node(0x04, value=bytes(1024))])
        signed_data(info).children[1].children.append(junk)
    elif mode == "time-stamp-text":
        text = Node(0x0C, value=b"a time stamp, trust me")
        unauthenticated(signer(info)).children.append(
            Node(0x30, children=[parse(TIME_STAMP_OID)[0], Node(0x31, children=[text])]))
    elif mode == "graft":
        donor = signature_of(open(argv[4], "rb").read())
        unauthenticated(signer(info)).children = unauthenticated(signer(donor)).children
    elif mode == "token-byte":
        token = unauthenticated(signer(info)).children[0].children[1].children[0]
        value = signer(token).children[5]
        value.value = value.value[:-1] + bytes([value.value[-1] ^ 0x01])
    elif mode == "certificate":
        import base64
        pem = open(argv[4]).read()
        der = base64.b64decode("".join(line for line in pem.splitlines() if line and not line.startswith("-----")))
        signed_data(info).children[3].children.append(parse(der)[0])
    elif mode == "pad":
        padding = int(argv[4])
    else:
        sys.exit(__doc__)
    open(out, "wb").write(with_table(data, info.encode(), padding))


if __name__ == "__main__":
    main(sys.argv)
