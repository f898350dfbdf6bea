/*
 * Defines the universal tag's 22 columns once, each entry pairing a column's name, storage type
 * and comment with a function that writes the matching UniversalTag field into a block. WriteBlock
 * runs those writers in table order to append one row's values, and GenUniversalTagColumns turns
 * the same entries, in the same order, into group-by column descriptions after the caller's
 * columns. Because both walk the one array, a row's values and the column list line up position by
 * position.
 */
#include "server/libs/flow-metrics/universal_tag.h"

#include "server/libs/ckdb/block.h"
#include "server/libs/ckdb/ckdb.h"

namespace ombrix::flow_metrics {

namespace {

// Shared by auto_instance_type and auto_service_type, so both columns carry identical text.
constexpr std::string_view kAutoTypeComment =
    "资源类型, 0:IP地址(无法对应资源), 0-100:deviceType(其中10:pod, 14:podNode), "
    "101-200:ombrix抽象出的资源(其中101:podGroup, 102:service), 201-255:其他";

struct UniversalColumn {
  std::string_view name;
  ckdb::ColumnType type;
  std::string_view comment;
  // A captureless lambda converts to this plain function pointer, which lets the whole table be
  // constexpr.
  void (*write)(const UniversalTag&, ckdb::Block&);
};

// Columns and values in one list, so their orders cannot drift apart.
#define COL(name, type, comment, ...) \
  UniversalColumn { name, ckdb::ColumnType::type, comment, [](const UniversalTag& t, ckdb::Block& b) { __VA_ARGS__; } }
constexpr UniversalColumn kColumns[] = {
    COL("az_id", UInt16, "可用区ID", b.Write(t.AZID)),
    COL("gprocess_id", UInt32, "全局进程ID", b.Write(t.GPID)),
    COL("host_id", UInt16, "宿主机ID", b.Write(t.HostID)),
    COL("ip4", IPv4, "IPv4地址", b.WriteIPv4(t.IP)),
    COL("ip6", IPv6, "IPV6地址", b.WriteIPv6(t.IP6.View())),
    COL("is_ipv4", UInt8, "是否IPV4地址. 0: 否, ip6字段有效, 1: 是, ip4字段有效",
        b.Write(static_cast<uint8_t>(1 - t.IsIPv6))),
    COL("l3_device_id", UInt32, "ip对应的资源ID", b.Write(t.L3DeviceID)),
    COL("l3_device_type", UInt8, "ip对应的资源类型", b.Write(t.L3DeviceType)),
    COL("l3_epc_id", Int32, "ip对应的EPC ID", b.Write(t.L3EpcID)),
    COL("pod_cluster_id", UInt16, "ip对应的容器集群ID", b.Write(t.PodClusterID)),
    COL("pod_group_id", UInt32, "ip对应的容器工作负载ID", b.Write(t.PodGroupID)),
    COL("pod_id", UInt32, "ip对应的容器POD ID", b.Write(t.PodID)),
    COL("pod_node_id", UInt32, "ip对应的容器节点ID", b.Write(t.PodNodeID)),
    COL("pod_ns_id", UInt16, "ip对应的容器命名空间ID", b.Write(t.PodNSID)),
    COL("region_id", UInt16, "ip对应的云平台区域ID", b.Write(t.RegionID)),
    COL("auto_instance_id", UInt32, "ip对应的容器pod优先的资源ID, 取值优先级为pod_id -> pod_node_id -> l3_device_id",
        b.Write(t.AutoInstanceID)),
    COL("auto_instance_type", UInt8, kAutoTypeComment, b.Write(t.AutoInstanceType)),
    COL("auto_service_id", UInt32, "ip对应的服务优先的资源ID, 取值优先级为service_id  -> pod_node_id -> l3_device_id",
        b.Write(t.AutoServiceID)),
    COL("auto_service_type", UInt8, kAutoTypeComment, b.Write(t.AutoServiceType)),
    COL("service_id", UInt32, "ip对应的服务ID", b.Write(t.ServiceID)),
    COL("subnet_id", UInt16, "ip对应的子网ID(0: 未找到)", b.Write(t.SubnetID)),
    COL("agent_id", UInt16, "采集器的ID", b.Write(t.VTAPID)),
};
#undef COL
// Holds the table to the column count the header states.
static_assert(std::size(kColumns) == 22);

}  // namespace

void UniversalTag::WriteBlock(ckdb::Block& b) const {
  for (const UniversalColumn& c : kColumns) c.write(*this, b);
}

std::vector<ckdb::ColumnPtr> GenUniversalTagColumns(std::vector<ckdb::ColumnPtr> columns) {
  // The caller's vector is taken by value, extended and returned, so its own columns stay first.
  columns.reserve(columns.size() + std::size(kColumns));
  for (const UniversalColumn& c : kColumns) {
    auto col = ckdb::NewColumnWithGroupBy(std::string(c.name), c.type)->SetComment(std::string(c.comment));
    // Only is_ipv4 gets an index set here; every other column keeps what the group-by constructor
    // gives it.
    if (c.name == "is_ipv4") col->SetIndex(ckdb::IndexType::IndexMinmax);
    columns.push_back(std::move(col));
  }
  return columns;
}

}  // namespace ombrix::flow_metrics
