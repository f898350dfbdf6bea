"""Debian's python3-protobuf as a peer of a schema ("pelorin.proto",
"controller.proto"): MODULE is its generated module (pelorin_pb2).

  peer.py PYDIR MODULE gen SEED COUNT
                                 COUNT random records of every message, one
                                 "TYPE HEX" line each; required fields are
                                 always set
  peer.py PYDIR MODULE parse FILE
                                 parses each "TYPE HEX" line of FILE and
                                 prints "TYPE HEX" of its encoding again,
                                 "TYPE UNKNOWN" when a field was not known
                                 to the schema, or "TYPE ERROR text"
"""
import importlib
import random
import struct
import sys

sys.path.insert(0, sys.argv[1])
from google.protobuf.descriptor import FieldDescriptor as FD  # noqa: E402

SCHEMA = importlib.import_module(sys.argv[2])
MESSAGES = {d.name: getattr(SCHEMA, d.name) for d in SCHEMA.DESCRIPTOR.message_types_by_name.values()}


def scalar(r, f):
    t = f.type
    if t == FD.TYPE_UINT32:
        return r.getrandbits(r.randint(1, 32))
    if t == FD.TYPE_UINT64:
        return r.getrandbits(r.randint(1, 64))
    if t == FD.TYPE_INT32:
        return r.getrandbits(r.randint(1, 31)) * (-1 if r.random() < 0.3 else 1)
    if t == FD.TYPE_BOOL:
        return r.random() < 0.5
    if t == FD.TYPE_FLOAT:
        return struct.unpack("<f", struct.pack("<f", r.uniform(-1e6, 1e6)))[0]
    if t == FD.TYPE_STRING:
        return "".join(r.choice("ab/.\u00e9\u4e2d\n\"0") for _ in range(r.randint(0, 8)))
    if t == FD.TYPE_BYTES:
        return bytes(r.getrandbits(8) for _ in range(r.randint(0, 8)))
    if t == FD.TYPE_ENUM:
        return r.choice(f.enum_type.values).number
    raise ValueError(f.full_name)


def fill(r, m, depth):
    for f in m.DESCRIPTOR.fields:
        if r.random() < 0.4 and f.label != FD.LABEL_REQUIRED:
            continue
        if f.type == FD.TYPE_MESSAGE:
            if depth >= 3:
                continue
            if f.label == FD.LABEL_REPEATED:
                for _ in range(r.randint(1, 3)):
                    fill(r, getattr(m, f.name).add(), depth + 1)
            else:
                sub = getattr(m, f.name)
                sub.SetInParent()
                fill(r, sub, depth + 1)
        elif f.label == FD.LABEL_REPEATED:
            getattr(m, f.name).extend(scalar(r, f) for _ in range(r.randint(1, 3)))
        else:
            setattr(m, f.name, scalar(r, f))


def has_unknown(m):
    if len(m.UnknownFields()):
        return True
    for f, v in m.ListFields():
        if f.type != FD.TYPE_MESSAGE:
            continue
        for sub in (v if f.label == FD.LABEL_REPEATED else [v]):
            if has_unknown(sub):
                return True
    return False


def main():
    if sys.argv[3] == "gen":
        r = random.Random(int(sys.argv[4]))
        for name, cls in MESSAGES.items():
            for _ in range(int(sys.argv[5])):
                m = cls()
                fill(r, m, 0)
                print(name, m.SerializeToString().hex())
        return
    for line in open(sys.argv[4]):
        name, hexed = (line.split() + [""])[:2]
        m = MESSAGES[name]()
        try:
            m.ParseFromString(bytes.fromhex(hexed))
        except Exception as e:  # noqa: BLE001
            print(name, "ERROR", e)
            continue
        print(name, "UNKNOWN" if has_unknown(m) else m.SerializeToString().hex())


main()
