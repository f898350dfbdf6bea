#!/usr/bin/python3
"""Writes an agent listing reply (GET /v1/vtaps/) with N agents (default 10000)."""
import json
import sys

n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
rows = []
for i in range(n):
    rows.append({
        "ID": i + 1,
        "NAME": "node-%d-agent" % i,
        "TYPE": 1 + i % 12,
        "CTRL_IP": "10.%d.%d.%d" % ((i >> 16) & 255, (i >> 8) & 255, i & 255),
        "CTRL_MAC": "52:54:00:%02x:%02x:%02x" % ((i >> 16) & 255, (i >> 8) & 255, i & 255),
        "STATE": i % 4,
        "VTAP_GROUP_NAME": "group-%d" % (i % 20),
        "EXCEPTIONS": [] if i % 5 else [2147483648, 8],
        "REVISION": "v6.6.%d" % (i % 9),
        "UPGRADE_REVISION": "",
        "LCUUID": "c0ffee00-0000-4000-8000-%012d" % i,
        "LAUNCH_SERVER": "10.0.0.%d" % (i % 250),
        "AZ": "az-%d" % (i % 3),
        "CPU_NUM": 8,
        "MEMORY_SIZE": 16777216,
    })
with open(sys.argv[1], "w") as f:
    json.dump({"OPT_STATUS": "SUCCESS", "DESCRIPTION": "", "DATA": rows}, f, separators=(",", ":"))
