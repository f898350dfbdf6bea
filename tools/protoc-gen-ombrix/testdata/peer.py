"""Peer of the generator tests: Debian's python3-protobuf.

  peer.py PYDIR gen SEED COUNT   random records, one "TYPE HEX" line each
  peer.py PYDIR parse FILE       parses each "TYPE HEX" line of FILE and
                                 prints "TYPE HEX" of its encoding again, or
                                 "TYPE ERROR text"
"""
import random
import sys

sys.path.insert(0, sys.argv[1])
import kinds2_pb2  # noqa: E402
import kinds3_pb2  # noqa: E402

TYPES = {
    "All": kinds2_pb2.All,
    "TapType": kinds2_pb2.TapType,
    "All3": kinds3_pb2.All3,
    "Series": kinds3_pb2.Series,
    "ReadRequest": kinds3_pb2.ReadRequest,
}


def rnd_u(r, bits):
    return r.getrandbits(r.randint(1, bits))


def rnd_i(r, bits):
    return rnd_u(r, bits - 1) * (-1 if r.random() < 0.5 else 1)


def rnd_f(r):
    while True:
        v = r.uniform(-1e6, 1e6)
        if v != 0:
            return v


def rnd_bytes(r):
    return bytes(r.getrandbits(8) for _ in range(r.randint(0, 10)))


def rnd_text(r):
    return "".join(r.choice("abcé€\u4e2d\n\"xyz") for _ in range(r.randint(0, 8)))


def fill_all(r, m):
    c = lambda: r.random() < 0.5  # noqa: E731
    if c(): m.u32 = rnd_u(r, 32)
    if c(): m.u64 = rnd_u(r, 64)
    if c(): m.i32 = rnd_i(r, 32)
    if c(): m.i64 = rnd_i(r, 64)
    if c(): m.s32 = rnd_i(r, 32)
    if c(): m.s64 = rnd_i(r, 64)
    if c(): m.flag = c()
    if c(): m.color = r.choice([1, 2, 3])
    if c(): m.f32 = rnd_u(r, 32)
    if c(): m.f64 = rnd_u(r, 64)
    if c(): m.sf32 = rnd_i(r, 32)
    if c(): m.sf64 = rnd_i(r, 64)
    if c(): m.fl = rnd_f(r)
    if c(): m.db = rnd_f(r)
    if c(): m.text = rnd_text(r)
    if c(): m.blob = rnd_bytes(r)
    if c(): m.leaf.id = rnd_u(r, 32)
    for _ in range(r.randint(0, 3)): m.ru32.append(rnd_u(r, 32))
    for _ in range(r.randint(0, 3)): m.ri32.append(rnd_i(r, 32))
    for _ in range(r.randint(0, 3)): m.rcolor.append(r.choice([1, 2, 3]))
    for _ in range(r.randint(0, 3)): m.rtext.append(rnd_text(r))
    for _ in range(r.randint(0, 2)): m.rleaf.add().tags.append(rnd_text(r))
    for _ in range(r.randint(0, 3)): m.rdb.append(rnd_f(r))
    for _ in range(r.randint(0, 3)): m.rs64.append(rnd_i(r, 64))
    k = r.randint(0, 3)
    if k == 0: m.pick_num = rnd_u(r, 32)
    if k == 1: m.pick_text = rnd_text(r)
    if k == 2: m.pick_leaf.id = 3
    if c(): m.inner = 1
    if c(): m.nested.v = rnd_i(r, 32)
    if c(): m.big = rnd_u(r, 32)


def fill_all3(r, m):
    c = lambda: r.random() < 0.5  # noqa: E731
    if c(): m.u32 = rnd_u(r, 32)
    if c(): m.u64 = rnd_u(r, 64)
    if c(): m.i32 = rnd_i(r, 32)
    if c(): m.i64 = rnd_i(r, 64)
    if c(): m.s32 = rnd_i(r, 32)
    if c(): m.s64 = rnd_i(r, 64)
    if c(): m.flag = True
    if c(): m.kind = r.choice([1, 5, -3])
    if c(): m.f32 = rnd_u(r, 32)
    if c(): m.f64 = rnd_u(r, 64)
    if c(): m.fl = rnd_f(r)
    if c(): m.db = rnd_f(r)
    if c(): m.text = rnd_text(r)
    if c(): m.blob = rnd_bytes(r)
    if c(): m.label.name = rnd_text(r)
    for _ in range(r.randint(0, 3)): m.ru64.append(rnd_u(r, 64))
    for _ in range(r.randint(0, 3)): m.rs64.append(rnd_i(r, 64))
    for _ in range(r.randint(0, 3)): m.rdb.append(rnd_f(r))
    for _ in range(r.randint(0, 3)): m.rtext.append(rnd_text(r))
    for _ in range(r.randint(0, 3)): m.rblob.append(rnd_bytes(r))
    for _ in range(r.randint(0, 3)): m.rsf32.append(rnd_i(r, 32))
    k = r.randint(0, 3)
    if k == 0: m.count_int = rnd_u(r, 64)
    if k == 1: m.count_float = rnd_f(r)
    if k == 2: m.count_label.value = rnd_text(r)
    if c(): m.opt = rnd_u(r, 32)


def fill_series(r, m):
    for _ in range(r.randint(0, 4)):
        label = m.labels.add()
        label.name = rnd_text(r)
        label.value = rnd_text(r)
    for _ in range(r.randint(0, 4)):
        s = m.samples.add()
        s.value = rnd_f(r)
        s.timestamp = rnd_i(r, 64)


def main():
    mode = sys.argv[2]
    if mode == "gen":
        r = random.Random(int(sys.argv[3]))
        for i in range(int(sys.argv[4])):
            kind = ["All", "All3", "Series"][i % 3]
            m = TYPES[kind]()
            {"All": fill_all, "All3": fill_all3, "Series": fill_series}[kind](r, m)
            print(kind, m.SerializeToString().hex())
    elif mode == "parse":
        with open(sys.argv[3]) as f:
            for line in f:
                kind, data = line.split()
                m = TYPES[kind]()
                try:
                    m.ParseFromString(bytes.fromhex(data))
                except Exception as e:  # noqa: BLE001
                    print(kind, "ERROR", e)
                    continue
                print(kind, m.SerializeToString().hex())


main()
