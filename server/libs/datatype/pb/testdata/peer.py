"""Debian's python3-protobuf as a peer of "flow_log.proto".

  peer.py PYDIR gen SEED COUNT   COUNT random records of every message, one
                                 "TYPE HEX" line each
  peer.py PYDIR parse FILE       parses each "TYPE HEX" line of FILE and
                                 prints "TYPE HEX" of its encoding again,
                                 "TYPE UNKNOWN" when a field was not known,
                                 or "TYPE ERROR text"
"""
import random
import struct
import sys

sys.path.insert(0, sys.argv[1])
import flow_log_pb2  # noqa: E402
from google.protobuf.descriptor import FieldDescriptor as FD  # noqa: E402

MESSAGES = {d.name: getattr(flow_log_pb2, d.name) for d in flow_log_pb2.DESCRIPTOR.message_types_by_name.values()}


def scalar(r, f):
    t = f.type
    if t == FD.TYPE_UINT32:
        return r.getrandbits(r.randint(1, 32))
    if t == FD.TYPE_UINT64:
        return r.getrandbits(r.randint(1, 64))
    if t == FD.TYPE_INT32:
        return r.getrandbits(r.randint(1, 31)) * (-1 if r.random() < 0.3 else 1)
    if t == FD.TYPE_DOUBLE:
        return struct.unpack("<d", struct.pack("<d", r.uniform(-1e12, 1e12)))[0]
    if t == FD.TYPE_STRING:
        return "".join(r.choice("ab/.\u00e9\u4e2d\n\"0") for _ in range(r.randint(0, 8)))
    if t == FD.TYPE_BYTES:
        return bytes(r.getrandbits(8) for _ in range(r.randint(0, 16)))
    raise ValueError(f.full_name)


def fill(r, m):
    for f in m.DESCRIPTOR.fields:
        if r.random() < 0.3:
            continue
        if f.type == FD.TYPE_MESSAGE:
            sub = getattr(m, f.name)
            sub.SetInParent()
            fill(r, sub)
        elif f.label == FD.LABEL_REPEATED:
            getattr(m, f.name).extend(scalar(r, f) for _ in range(r.randint(1, 4)))
        else:
            setattr(m, f.name, scalar(r, f))


def has_unknown(m):
    if len(m.UnknownFields()):
        return True
    return any(f.type == FD.TYPE_MESSAGE and has_unknown(v) for f, v in m.ListFields())


def main():
    if sys.argv[2] == "gen":
        r = random.Random(int(sys.argv[3]))
        for name, cls in MESSAGES.items():
            for _ in range(int(sys.argv[4])):
                m = cls()
                fill(r, m)
                print(name, m.SerializeToString().hex())
        return
    for line in open(sys.argv[3]):
        name, hexed = (line.split() + [""])[:2]
        m = MESSAGES[name]()
        try:
            m.ParseFromString(bytes.fromhex(hexed))
        except Exception as e:  # noqa: BLE001
            print(name, "ERROR", e)
            continue
        print(name, "UNKNOWN" if has_unknown(m) else m.SerializeToString().hex())


main()
