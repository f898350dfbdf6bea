#!/usr/bin/python3
"""Writes a genesis vinterface sync reply with N rows (default 100000)."""
import json
import sys

n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
rows = []
for i in range(n):
    rows.append({
        "MAC": "02:00:%02x:%02x:%02x:%02x" % ((i >> 24) & 255, (i >> 16) & 255, (i >> 8) & 255, i & 255),
        "NAME": "eth%d" % (i % 16),
        "TAP_MAC": "02:ff:%02x:%02x:%02x:%02x" % ((i >> 24) & 255, (i >> 16) & 255, (i >> 8) & 255, i & 255),
        "TAP_NAME": "tap%d" % i,
        "IF_TYPE": "veth",
        "DEVICE_TYPE": "pod",
        "DEVICE_NAME": "pod-%d-x7k2p" % i,
        "HOST_IP": "10.1.%d.%d" % ((i >> 8) & 255, i & 255),
        "VTAP_ID": i % 500,
        "KUBERNETES_CLUSTER_ID": "d-4fP2kXq9",
        "NETNS_ID": 4026531992 + i % 7,
        "TEAM_ID": 1,
        "IPS": "172.16.%d.%d" % ((i >> 8) & 255, i & 255),
        "LCUUID": "c0ffee00-0000-4000-8000-%012d" % i,
    })
with open(sys.argv[1], "w") as f:
    json.dump({"OPT_STATUS": "SUCCESS", "DESCRIPTION": "", "DATA": rows}, f)
