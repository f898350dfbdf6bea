#!/usr/bin/python3
"""Writes a SyncResponse whose platform_data holds N interfaces (with peer
connections, cidrs and gprocess infos), encoded by python3-protobuf.
Usage: make_reply.py STUBS_DIR OUT N"""
import sys

sys.path.insert(0, sys.argv[1])
import pelorin_pb2 as pb  # noqa: E402

out, n = sys.argv[2], int(sys.argv[3])
pd = pb.PlatformData()
for i in range(n):
    f = pd.interfaces.add()
    f.id = i + 1
    f.device_type = 1 + i % 14
    f.device_id = 100000 + i
    f.if_type = 3
    f.epc_id = 1 + i % 300
    f.launch_server = "10.%d.%d.%d-host-%06d" % (i >> 16 & 255, i >> 8 & 255, i & 255, i)
    for k in range(9):
        r = f.ip_resources.add()
        r.ip = "10.%d.%d.%d" % (k, i >> 8 & 255, i & 255) if k < 6 else "fd00:%x::%x:%x" % (k, i >> 16, i & 0xFFFF)
        r.masklen = 24 if k < 6 else 64
        r.subnet_id = 5000 + (i + k) % 7000
    f.launch_server_id = 9000 + i % 500
    f.region_id = 1 + i % 9
    f.mac = 0x00163E000000 + i
    f.pod_node_id = i % 2000
    f.az_id = 1 + i % 30
    f.pod_group_id = i % 9000
    f.pod_ns_id = i % 700
    f.pod_id = 200000 + i
    f.pod_cluster_id = 1 + i % 4
    f.netns_id = i % 5
    f.vtap_id = 1 + i % 4000
    f.pod_group_type = i % 8
    f.is_vip_interface = i % 11 == 0
for i in range(n // 50):
    c = pd.peer_connections.add()
    c.id, c.local_epc_id, c.remote_epc_id = i + 1, i % 300, (i + 7) % 300
    d = pd.cidrs.add()
    d.prefix, d.type, d.epc_id, d.subnet_id = "10.%d.%d.0/24" % (i >> 8 & 255, i & 255), 2, i % 300, i
    g = pd.gprocess_infos.add()
    g.gprocess_id, g.vtap_id, g.pod_id, g.pid = i + 1, i % 4000, i, 1000 + i
resp = pb.SyncResponse()
resp.status = 0
resp.version_platform_data = 1734220800
resp.platform_data = pd.SerializeToString()
with open(out, "wb") as w:
    w.write(resp.SerializeToString())
print("%d interfaces, platform_data %d bytes" % (n, len(resp.platform_data)))
