#!/usr/bin/python3
"""The peer: halcyra.check platform-data in Python (grpcio and
python3-protobuf): one Sync call, the platform data decoded and printed in
the same lines.
Usage: client.py STUBS_DIR HOST:PORT"""
import json
import sys

sys.path.insert(0, sys.argv[1])
import grpc  # noqa: E402
import pelorin_pb2 as pb  # noqa: E402


def mac(v):
    return ":".join("%02x" % (v >> s & 255) for s in (40, 32, 24, 16, 8, 0))


def compact(m):
    # The compact text form: name:value and a blank per field.
    return "".join("%s:%s " % (f.name, '"%s"' % v if isinstance(v, str) else v) for f, v in m.ListFields())


def iface(i):
    s = (
        "Id: %d Mac: %s EpcId: %d DeviceType: %d DeviceId: %d IfType: %d LaunchServer: %s LaunchServerId: %d "
        "RegionId: %d AzId: %d, PodGroupId: %d, PodNsId: %d, PodId: %d, PodClusterId: %d, PodGroupType: %d, "
        "NetnsId: %d, AgentId: %d, IsVipInterface: %s "
        % (i.id, mac(i.mac), i.epc_id, i.device_type, i.device_id, i.if_type, i.launch_server, i.launch_server_id,
           i.region_id, i.az_id, i.pod_group_id, i.pod_ns_id, i.pod_id, i.pod_cluster_id, i.pod_group_type,
           i.netns_id, i.vtap_id, "true" if i.is_vip_interface else "false")
    )
    if i.pod_node_id:
        s += "PodNodeId: %d " % i.pod_node_id
    if len(i.ip_resources):
        s += "IpResources: [" + " ".join(compact(r) for r in i.ip_resources) + "]"
    return s


def record(m):
    return json.dumps({f.name: v for f, v in m.ListFields()}, separators=(",", ":"))


def main():
    ch = grpc.insecure_channel(sys.argv[2], options=[("grpc.max_receive_message_length", 209715200)])
    sync = ch.unary_unary("/pelorin.Synchronizer/Sync", request_serializer=pb.SyncRequest.SerializeToString,
                          response_deserializer=pb.SyncResponse.FromString)
    req = pb.SyncRequest(ctrl_ip="", ctrl_mac="", process_name="pelorin", vtap_group_id_request="", team_id="",
                         kubernetes_cluster_id="", org_id=1)
    resp = sync(req)
    out = sys.stdout
    out.write("PlatformData version: %d\n" % resp.version_platform_data)
    pd = pb.PlatformData.FromString(resp.platform_data)
    out.write("interfaces:\n")
    for n, i in enumerate(pd.interfaces, 1):
        out.write("\t%d: %s\n" % (n, json.dumps(iface(i))))
    for title, items in (("peer connections:", pd.peer_connections), ("cidrs:", pd.cidrs),
                         ("gprocess infos:", pd.gprocess_infos)):
        out.write(title + "\n")
        for n, m in enumerate(items, 1):
            out.write("\t%d: %s\n" % (n, record(m)))


main()
