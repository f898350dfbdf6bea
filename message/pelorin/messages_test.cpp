// The 86 messages of "pelorin.proto": the worked wire examples, the decode
// errors, defaults, merging and the registration of the schema.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include <bit>
#include <set>

#include "base/json/write.h"
#include "message/pelorin/pelorin.pb.h"
#include "message/runtime/gzip.h"
#include "message/runtime/registry.h"
#include "message/runtime/testing.h"

namespace ombrix::pelorin {
namespace {

using proto::testing::Hex;
using proto::testing::Unhex;

// Calls InitPelorin so the pelorin types are in the global registry, then builds a record by its
// schema name under the "pelorin." prefix; callers check the result for null before use.
std::unique_ptr<proto::Message> make(std::string_view type) {
  InitPelorin();
  return proto::GlobalRegistry().NewMessage("pelorin." + std::string(type));
}

// Worked examples: the bytes decode without error into the fields named by
// the text form, and encode again to the same bytes.
TEST(Messages, WorkedExamplesRoundTrip) {
  // Each case gives a type, its wire bytes in hex and the expected text form.
  struct Case {
    const char* type;
    const char* hex;
    const char* text;
  } cases[] = {
      {"TapType", "08 03 22 08 31 30 2e 31 2e 32 2e 33", "tap_type:3 source_ip:\"10.1.2.3\" "},
      {"Config", "f2 1f 01 78", "local_config:\"x\" "},
      {"Config", "c5 1f 00 00 80 3f", "system_load_circuit_breaker_threshold:1 "},
      {"Config", "08 00", "enabled:false "},
      {"Config", "18 80 06", "max_memory:768 "},
      {"Config", "b8 01 01 b8 01 02", "l4_log_tap_types:1 l4_log_tap_types:2 "},
      {"Config", "e0 0c ff ff ff ff ff ff ff ff ff 01", "decap_type:-1 "},
      {"Config", "e0 0c 07", "decap_type:7 "},
      {"Config", "c8 02 07 a2 1a 02 08 05", "pelorin_type:PLN_HOST_POD plugins:<update_time:5 > "},
      {"SyncRequest",
       "3a 08 61 6e 61 6c 79 7a 65 72 aa 01 08 31 30 2e 30 2e 30 2e 31 ca 01 00 d2 01 00 ea 01 00 ea 02 00 90 03 01",
       "process_name:\"analyzer\" ctrl_ip:\"10.0.0.1\" ctrl_mac:\"\" vtap_group_id_request:\"\" team_id:\"\" "
       "kubernetes_cluster_id:\"\" org_id:1 "},
      {"SyncRequest", "fa 01 04 08 03 10 64", "communication_vtaps:<vtap_id:3 last_active_time:100 > "},
      {"SyncRequest", "90 03 ac 02", "org_id:300 "},
      {"SyncRequest", "10 00", "config_accepted:false "},
      {"SyncRequest", "20 ff ff ff ff ff ff ff ff ff 01", "state:-1 "},
      {"SyncRequest", "da 02 04 22 02 2f 61", "tsdb_report_info:<pcap_data_mount_path:\"/a\" > "},
      {"IpResource", "0a 08 31 30 2e 30 2e 30 2e 31 10 18", "ip:\"10.0.0.1\" masklen:24 "},
      {"Interface", "08 01 58 d5 88 cd 91 92 02 c8 01 07 a0 06 01",
       "id:1 mac:73588229205 pod_id:7 is_vip_interface:true "},
      {"Cidr", "0a 0a 31 30 2e 30 2e 30 2e 30 2f 38 10 02 18 ff ff ff ff ff ff ff ff ff 01 a0 01 00",
       "prefix:\"10.0.0.0/8\" type:LAN epc_id:-1 is_vip:false "},
      {"Segment", "08 03 18 01 18 ac 02", "id:3 interface_id:1 interface_id:300 "},
      {"GProcessInfo", "08 0a 18 02 28 d2 09", "gprocess_id:10 vtap_id:2 pid:1234 "},
      {"Container", "08 05 12 02 63 30", "pod_id:5 container_id:\"c0\" "},
      {"PlatformData", "1a 06 08 01 10 02 18 03", "peer_connections:<id:1 local_epc_id:2 remote_epc_id:3 > "},
      {"Group", "08 04 18 01 2a 0b 31 30 2e 31 2e 30 2e 30 2f 31 36", "id:4 type:ANONYMOUS ips:\"10.1.0.0/16\" "},
      {"ServiceInfo", "08 01 10 09 32 08 31 30 2e 30 2e 30 2e 35 48 01 50 50 50 bb 03",
       "type:POD_SERVICE_NODE id:9 ips:\"10.0.0.5\" protocol:TCP_SERVICE server_ports:80 server_ports:443 "},
      {"ServiceInfo", "08 00", "type:0 "},
      {"NpbAction", "08 00 10 64 1a 08 31 30 2e 30 2e 30 2e 39 20 03 28 80 01 40 02",
       "tunnel_type:VXLAN tunnel_id:100 tunnel_ip:\"10.0.0.9\" tap_side:BOTH payload_slice:128 direction:FORWARD "},
      {"FlowAcl",
       "08 07 10 03 30 06 3a 02 38 30 5a 15 08 00 10 64 1a 08 31 30 2e 30 2e 30 2e 39 20 03 28 80 01 40 02 60 05 68 "
       "ff ff ff ff ff ff ff ff ff 01",
       "id:7 tap_type:3 protocol:6 src_ports:\"80\" npb_actions:<tunnel_type:VXLAN tunnel_id:100 "
       "tunnel_ip:\"10.0.0.9\" tap_side:BOTH payload_slice:128 direction:FORWARD > src_group_ids:5 "
       "dst_group_ids:-1 "},
      {"FlowAcl", "30 80 02", "protocol:256 "},
      {"FlowAcls", "0a 02 08 01 0a 02 08 02", "flow_acl:<id:1 > flow_acl:<id:2 > "},
      {"SyncResponse", "08 00 30 05 62 00 9a 01 07 08 d5 88 cd 91 92 02",
       "status:SUCCESS version_platform_data:5 platform_data:\"\" skip_interface:<mac:73588229205 > "},
      {"SyncResponse", "aa 01 04 08 02 10 01", "analyzer_config:<analyzer_id:2 region_id:1 > "},
      {"VtapIp", "08 07 10 03 1a 08 31 30 2e 31 2e 31 2e 31 28 01 30 02",
       "vtap_id:7 epc_id:3 ip:\"10.1.1.1\" team_id:1 org_id:2 "},
      {"PodIp", "28 01 32 02 63 30 32 02 63 31 3a 01 6e", "pod_cluster_id:1 container_ids:\"c0\" container_ids:\"c1\" "
                                                          "pod_node_ip:\"n\" "},
      {"PluginRequest", "0a 08 31 30 2e 30 2e 30 2e 31 12 00 18 01 22 06 61 2e 77 61 73 6d 2a 00",
       "ctrl_ip:\"10.0.0.1\" ctrl_mac:\"\" plugin_type:WASM plugin_name:\"a.wasm\" team_id:\"\" "},
      {"PluginResponse", "08 00 12 03 61 62 63 1a 01 78 20 03 28 01",
       "status:SUCCESS content:\"abc\" md5:\"x\" total_len:3 pkt_count:1 "},
      {"PluginResponse", "08 ff ff ff ff ff ff ff ff ff 01", "status:-1 "},
      {"PluginConfig", "08 00 12 01 61 12 00", "update_time:0 wasm_plugins:\"a\" wasm_plugins:\"\" "},
      {"NtpRequest", "0a 08 31 30 2e 30 2e 30 2e 31 52 02 01 02", "ctrl_ip:\"10.0.0.1\" request:\"\\001\\002\" "},
      {"NtpResponse", "0a 00", "response:\"\" "},
      {"UpgradeResponse", "32 01 69", "k8s_image:\"i\" "},
      {"GenesisPlatformData", "3a 04 18 01 22 00 50 01 82 01 01 62 82 02 03 1a 01 78",
       "ips:<mac:1 ip:\"\" > platform_enabled:true raw_brctl_show:\"b\" interfaces:<name:\"x\" > "},
      {"GenesisPlatformData", "8a 01 00", "raw_vlan_config:\"\" "},
      {"InterfaceInfo", "12 01 61 12 00 3a 00 40 00", "ip:\"a\" ip:\"\" netns:\"\" netns_id:0 "},
      {"Lldp", "0a 04 65 74 68 30 52 02 70 31", "interface:\"eth0\" port_id:\"p1\" "},
      {"ProcessInfo", "0a 01 61 10 ac 02 5a 03 0a 01 6b", "name:\"a\" pid:300 os_app_tags:<key:\"k\" > "},
      {"GenesisSyncRequest", "08 00 10 02 4a 00", "version:0 pelorin_type:PLN_VM platform_data:<> "},
      {"GenesisSyncRequest", "10 04", "pelorin_type:4 "},
      {"KubernetesClusterIDRequest", "0a 00 f2 02 00", "ca_md5:\"\" kubernetes_cluster_name:\"\" "},
      {"KubernetesAPISyncRequest", "52 02 1a 00 52 03 0a 01 61", "entries:<compressed_info:\"\" > entries:<type:\"a\" > "},
      {"Pcap", "2a 00 30 01 30 02", "packet_records:\"\" acl_gids:1 acl_gids:2 "},
      {"GPIDSyncRequest", "18 04 20 01 52 02 70 02", "vtap_id:4 entries_compress_algorithm:COMPRESS_ALGO_IGNORE_IF_EQUAL_TO_PREVIOUS "
                                                     "entries:<role_real:ROLE_SERVER > "},
      {"RVData", "0a 14 08 01 10 03 18 81 80 80 50 20 50 28 81 80 a0 85 0c 30 bb 03",
       "entries:<protocol:TCP_SERVICE epc_id:3 r_ipv4:167772161 r_port:80 v_ipv4:3232235521 v_port:443 > "},
      {"GlobalGPIDEntry", "08 02 10 07 38 ac 02 40 09 70 01",
       "protocol:UDP_SERVICE agent_id_1:7 gpid_1:300 agent_id_0:9 netns_idx:1 "},
      {"RealClientToRealServer", "08 01 30 bb 03 58 0c", "epc_id_0:1 port_1:443 agent_id_real:12 "},
      {"GPIDVTapData", "12 00", "sync_request:<> "},
      {"GPIDGlobalData", "0a 00", "entries:<> "},
      {"AgentCacheRequest", "0a 08 31 30 2e 31 2e 32 2e 33 12 00 1a 02 74 31",
       "ctrl_ip:\"10.1.2.3\" ctrl_mac:\"\" team_id:\"t1\" "},
      {"UniversalTagNameMapsResponse", "08 01 12 04 08 02 12 00 5a 02 08 03",
       "version:1 pod_k8s_label_map:<pod_id:2 label_name:\"\" > l3_epc_map:<id:3 > "},
      {"OrgIDsResponse", "08 01 08 02", "org_ids:1 org_ids:2 "},
      // Declared out of number order: the wire follows the numbers, the text
      // form the declaration.
      {"RemoteCommand", "08 01 12 02 6c 73 28 01", "cmd:\"ls\" id:1 cmd_type:KUBERNETES "},
      {"RemoteExecRequest", "08 09 18 02 30 80 80 40", "request_id:9 batch_len:1048576 command_id:2 "},
      {"RemoteExecResponse", "0a 02 0a 00 32 02 08 7f", "agent_id:<ip:\"\" > command_result:<errno:127 > "},
      {"CommandResult", "08 ff ff ff ff ff ff ff ff ff 01 12 00", "errno:-1 content:\"\" "},
  };
  for (const auto& c : cases) {
    // Records are made through the registry by name, so every type listed must be registered.
    auto m = make(c.type);
    ASSERT_NE(m, nullptr) << c.type;
    const std::string bytes = Unhex(c.hex);
    // Unmarshal returns a value on success and an error carrying text on failure.
    auto r = m->Unmarshal(bytes);
    ASSERT_TRUE(r.has_value()) << c.type << " " << c.hex << ": " << r.error().text();
    // The text form writes each present field as name:value followed by a space, with nested
    // records in angle brackets.
    EXPECT_EQ(m->String(), c.text) << c.type << " " << c.hex;
    // Size must equal the encoded byte count without encoding anything.
    EXPECT_EQ(m->Size(), bytes.size()) << c.type << " " << c.hex;
    // Comparing hex strings makes a mismatch print readable bytes.
    EXPECT_EQ(Hex(*m->Marshal()), Hex(bytes)) << c.type;
  }
}

// Forms that decode to the same record as another encoding, which is what
// goes out again: packed runs, varints of more than 32 bits, repeats.
TEST(Messages, AcceptedFormsEncodeCanonically) {
  // in is an accepted wire form and out the single encoding the decoded record marshals to.
  struct Case {
    const char* type;
    const char* in;
    const char* out;
  } cases[] = {
      {"Segment", "08 03 1a 03 01 ac 02", "08 03 18 01 18 ac 02"},
      {"Segment", "18 05 1a 02 06 07", "18 05 18 06 18 07"},
      // A run's last varint is read to its end past the run; an empty run adds nothing.
      {"Segment", "1a 01 ac 02 08 03", "08 03 18 ac 02"},
      {"Segment", "1a 00 08 03", "08 03"},
      // Rules stay in wire order.
      {"FlowAcls", "0a 02 08 02 0a 02 08 01", "0a 02 08 02 0a 02 08 01"},
      {"Config", "ba 01 02 01 02", "b8 01 01 b8 01 02"},
      {"Config", "e2 0c 02 01 04", "e0 0c 01 e0 0c 04"},
      {"ServiceInfo", "52 03 50 bb 03", "50 50 50 bb 03"},
      {"FlowAcl", "62 0b ff ff ff ff ff ff ff ff ff 01 05", "60 ff ff ff ff ff ff ff ff ff 01 60 05"},
      {"OrgIDsResponse", "0a 02 01 02 08 03", "08 01 08 02 08 03"},
      {"TargetResponse", "42 02 07 08 4a 01 09", "40 07 40 08 48 09"},
      {"Pcap", "32 01 05 30 06", "30 05 30 06"},
      {"SyncRequest", "10 02", "10 01"},
      {"GenesisPlatformData", "50 02", "50 01"},
      {"PluginResponse", "28 85 80 80 80 10", "28 05"},
      {"GenesisSyncRequest", "10 ff ff ff ff 0f", "10 ff ff ff ff ff ff ff ff ff 01"},
      {"SyncResponse", "6a 01 61 6a 01 62", "6a 01 62"},
      {"AgentCacheResponse", "0a 01 41 0a 00", "0a 00"},
      {"Pcap", "2a 01 41 2a 00", "2a 00"},
      // Two occurrences of a singular message merge into one record.
      {"SyncResponse", "aa 01 02 08 02 aa 01 02 10 01", "aa 01 04 08 02 10 01"},
      {"SyncRequest", "da 02 04 22 02 2f 61 da 02 00", "da 02 04 22 02 2f 61"},
      {"SyncRequest", "da 02 04 22 02 2f 61 da 02 04 22 02 2f 62", "da 02 04 22 02 2f 62"},
      {"Config", "a2 1a 03 12 01 61 a2 1a 05 08 01 1a 01 62", "a2 1a 08 08 01 12 01 61 1a 01 62"},
      {"GenesisSyncRequest", "52 05 2a 03 0a 01 61 52 05 2a 03 0a 01 62", "52 0a 2a 03 0a 01 61 2a 03 0a 01 62"},
      // Groups: svcs before groups on the wire come back with groups first.
      {"Groups", "1a 02 10 01 0a 02 08 01", "0a 02 08 01 1a 02 10 01"},
      // Unknown fields are kept and written after every known field.
      {"SyncRequest", "18 05 90 03 01", "90 03 01 18 05"},
      {"SyncResponse", "72 00 08 01", "08 01 72 00"},
      {"Interface", "60 01 a0 06 00", "a0 06 00 60 01"},
      {"Config", "a0 01 05 08 01", "08 01 a0 01 05"},
      {"UpgradeRequest", "12 01 61 22 00", "22 00 12 01 61"},
      {"Ip", "28 07 4a 00", "4a 00 28 07"},
      {"KubernetesClusterIDRequest", "1a 01 61", "1a 01 61"},
      {"OrgIDsRequest", "08 01 2b 08 01 2c", "08 01 2b 08 01 2c"},
      {"GlobalGPIDEntry", "78 01 70 01", "70 01 78 01"},
      // Field number 2^32 + 1 is cut to 32 bits: field 1.
      {"TapType", "88 80 80 80 80 02 07", "08 07"},
      // uint32 keeps the low 32 bits of 2^32 + 5.
      {"TapType", "08 85 80 80 80 10", "08 05"},
  };
  // Each input must decode cleanly and marshal to out, which may differ from in.
  for (const auto& c : cases) {
    auto m = make(c.type);
    ASSERT_NE(m, nullptr) << c.type;
    auto r = m->Unmarshal(Unhex(c.in));
    ASSERT_TRUE(r.has_value()) << c.type << " " << c.in << ": " << r.error().text();
    // Both sides pass through Unhex and Hex, so the spacing of out in the table does not matter.
    EXPECT_EQ(Hex(*m->Marshal()), Hex(Unhex(c.out))) << c.type << " " << c.in;
  }
}

// Each malformed input must fail with an exact error text naming the record or field involved.
TEST(Messages, DecodeErrors) {
  struct Case {
    const char* type;
    const char* hex;
    const char* error;
  } cases[] = {
      {"TapType", "00", "proto: TapType: illegal tag 0 (wire type 0)"},
      {"TapType", "0c", "proto: TapType: wiretype end group for non-group"},
      {"TapType", "0a 00", "proto: wrong wireType = 2 for field TapType"},
      {"TapType", "22", "unexpected EOF"},
      {"SyncRequest", "0a 00", "proto: wrong wireType = 2 for field BootTime"},
      {"SyncRequest", "aa 01", "unexpected EOF"},
      {"SyncRequest", "0c", "proto: SyncRequest: wiretype end group for non-group"},
      {"SyncRequest", "fa 01 01 0c", "proto: CommunicationVtap: wiretype end group for non-group"},
      {"SyncRequest", "da 02 02 20 01", "proto: wrong wireType = 0 for field PcapDataMountPath"},
      {"Config", "c0 1f 01", "proto: wrong wireType = 0 for field SystemLoadCircuitBreakerThreshold"},
      {"Config", "c5 1f 00 00 80", "unexpected EOF"},
      {"Config", "a0 1a 01", "proto: wrong wireType = 0 for field Plugins"},
      {"Config", "da 01 00", "proto: wrong wireType = 2 for field VtapFlow_1SEnabled"},
      {"Config", "a2 1a 02 10 01", "proto: wrong wireType = 0 for field WasmPlugins"},
      {"Config", "a2 1a 01 1c", "proto: PluginConfig: wiretype end group for non-group"},
      {"Config", "0c", "proto: Config: wiretype end group for non-group"},
      {"TapType", "1a 00", "proto: wrong wireType = 2 for field Vlan"},
      {"TapType", "21 00", "proto: wrong wireType = 1 for field SourceIp"},
      {"PlatformData", "0a 02 40 01", "proto: wrong wireType = 0 for field IpResources"},
      {"PlatformData", "0a 04 42 02 08 01", "proto: wrong wireType = 0 for field Ip"},
      {"Interface", "00", "proto: Interface: illegal tag 0 (wire type 0)"},
      {"FlowAcl", "58 01", "proto: wrong wireType = 0 for field NpbActions"},
      {"FlowAcls", "0a 02 30 80", "unexpected EOF"},
      {"Groups", "0a 02 1b 00", "proto: wrong wireType = 3 for field Type"},
      {"SyncResponse", "88 01 00", "proto: wrong wireType = 0 for field PodIps"},
      {"SyncResponse", "60 00", "proto: wrong wireType = 0 for field PlatformData"},
      {"SyncResponse", "a0 01 00", "proto: wrong wireType = 0 for field OmbrixServerInstances"},
      {"SyncResponse", "9a 01 02 0a 00", "proto: wrong wireType = 2 for field Mac"},
      {"SyncResponse", "12 02 0d 00", "proto: wrong wireType = 5 for field Enabled"},
      {"UpgradeResponse", "36", "proto: wrong wireType = 6 for field K8SImage"},
      {"PluginConfig", "1c", "proto: PluginConfig: wiretype end group for non-group"},
      {"PluginRequest", "1a 00", "proto: wrong wireType = 2 for field PluginType"},
      {"PodK8sLabelMap", "0c", "proto: PodK8sLabelMap: wiretype end group for non-group"},
      {"PodK8sLabelMap", "00", "proto: PodK8sLabelMap: illegal tag 0 (wire type 0)"},
      {"UniversalTagNameMapsResponse", "10 00", "proto: wrong wireType = 0 for field PodK8SLabelMap"},
      {"GenesisPlatformData", "80 01 00", "proto: wrong wireType = 0 for field RawBrctlShow"},
      {"GenesisSyncRequest", "48 00", "proto: wrong wireType = 0 for field PlatformData"},
      {"ProcessInfo", "5a 05 0a 01", "unexpected EOF"},
      {"KubernetesClusterIDRequest", "f0 02 00", "proto: wrong wireType = 0 for field KubernetesClusterName"},
      {"KubernetesAPISyncRequest", "52 02 08 00", "proto: wrong wireType = 0 for field Type"},
      {"GPIDSyncResponse", "10 00", "proto: wrong wireType = 0 for field Entries"},
      {"GlobalGPIDEntry", "22 00", "proto: wrong wireType = 2 for field Ipv4_1"},
      {"OrgIDsRequest", "0c", "proto: OrgIDsRequest: wiretype end group for non-group"},
      {"OrgIDsRequest", "00", "proto: OrgIDsRequest: illegal tag 0 (wire type 0)"},
      {"OrgIDsResponse", "0d 00 00 00 00", "proto: wrong wireType = 5 for field OrgIds"},
      {"TargetResponse", "41 00 00 00 00 00 00 00 00", "proto: wrong wireType = 1 for field MetricIds"},
      {"CommandResult", "0a 00", "proto: wrong wireType = 2 for field Errno"},
      {"RemoteExecResponse", "0a 02 10 00", "proto: wrong wireType = 0 for field Mac"},
      // Field number 2^31 comes out negative: an illegal tag.
      {"TapType", "80 80 80 80 40 00", "proto: TapType: illegal tag -2147483648 (wire type 0)"},
      // Undefined fields of wire type 6 or 7, or a group that never ends.
      {"SyncRequest", "1e", "proto: illegal wireType 6"},
      {"SyncRequest", "1f", "proto: illegal wireType 7"},
      {"SyncRequest", "1b 08 01", "unexpected EOF"},
      {"SyncRequest", "1c", "proto: SyncRequest: wiretype end group for non-group"},
      {"SyncResponse", "1d 00 00", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto m = make(c.type);
    ASSERT_NE(m, nullptr) << c.type;
    // A fresh record per case, since decoding adds to what a record already holds.
    auto r = m->Unmarshal(Unhex(c.hex));
    ASSERT_FALSE(r.has_value()) << c.type << " " << c.hex;
    // The text must match character for character, including the record or field name it mentions.
    EXPECT_EQ(r.error().text(), c.error) << c.type << " " << c.hex;
  }

  // The package's own values, by identity.
  SyncResponse s;
  // These compare error values, not text: an overflowing key, a rejected length and a length
  // running past the end each give a distinct value, and the last is the shared proto value rather
  // than a pelorin one.
  EXPECT_EQ(s.Unmarshal(Unhex("ff ff ff ff ff ff ff ff ff ff")).error(), ErrIntOverflowPelorin());
  EXPECT_EQ(s.Unmarshal(Unhex("62 ff ff ff ff ff ff ff ff ff 01")).error(), ErrInvalidLengthPelorin());
  EXPECT_EQ(s.Unmarshal(Unhex("62 05 00")).error(), proto::ErrUnexpectedEOF());
  // Decoders reject an end-group key before skipping; skipPelorin alone meets one.
  EXPECT_EQ(skipPelorin(Unhex("0c")).error(), ErrUnexpectedEndOfGroupPelorin());
  // On success skipPelorin returns how many bytes the first field took, here 4 of the 5, leaving
  // the last byte to the caller.
  EXPECT_EQ(*skipPelorin(Unhex("1b 0b 0c 0c 08")), 4u);
  // Each package defines its own error values, so the pelorin and common overflow errors differ.
  EXPECT_NE(ErrIntOverflowPelorin(), ::ombrix::common::ErrIntOverflowCommon());
  // A nested KubernetesAPIInfo fails with package common's value.
  KubernetesAPISyncRequest k;
  // Inside the nested record a cut-short input still gives the shared EOF value, while a rejected
  // length gives package common's value.
  EXPECT_EQ(k.Unmarshal(Unhex("52 03 1a ff ff")).error(), proto::ErrUnexpectedEOF());
  EXPECT_EQ(k.Unmarshal(Unhex("52 0b 1a ff ff ff ff ff ff ff ff ff 01")).error(),
            ::ombrix::common::ErrInvalidLengthCommon());
}

// Every prefix of a valid reply either decodes (it ends between fields) or
// fails with "unexpected EOF"; nothing else.
TEST(Messages, TruncationAtEveryPrefix) {
  // The reply mixes an enum, a nested Config with a string and a float, repeated strings and
  // enums, repeated integers, a raw block, a list of records and another nested record, so the
  // prefixes below cut through many kinds of field.
  SyncResponse r;
  r.SetStatus(Status::HEARTBEAT);
  auto& cfg = r.Config_.ensure();
  cfg.SetLogLevel("DEBUG");
  cfg.SetSystemLoadCircuitBreakerRecover(0.5f);
  cfg.Plugins.ensure().WasmPlugins = {"a.wasm", "b.wasm"};
  cfg.DecapType_ = {DecapType::DECAP_TYPE_GENEVE};
  // The ids 1, 300 and 70000 take one, two and three varint bytes, so some cuts fall inside
  // multi-byte values.
  r.LocalSegments.emplace_back().InterfaceId = {1, 300, 70000};
  // The length is given, so the string holds exactly these four bytes.
  r.SetPlatformData(std::string("\x1a\x02\x08\x01", 4));
  r.TapTypes.emplace_back().SetSourceIp("10.0.0.1");
  r.AnalyzerConfig_.ensure().SetRegionId(3);
  const std::string bytes = *r.Marshal();
  SyncResponse back;
  ASSERT_TRUE(back.Unmarshal(bytes).has_value());
  // A full decode must give back an equal record before any prefix is tried.
  EXPECT_EQ(back, r);
  // Every proper prefix, from the empty input up to one byte short of the whole.
  for (size_t n = 0; n < bytes.size(); ++n) {
    // A new record each pass, so one prefix's partial result cannot leak into the next.
    SyncResponse p;
    auto res = p.Unmarshal(std::string_view(bytes).substr(0, n));
    if (!res) {
      // Any failure must be the shared EOF value itself; a prefix that ends between fields simply
      // decodes.
      EXPECT_EQ(res.error(), proto::ErrUnexpectedEOF()) << n << ": " << res.error().text();
    }
  }
}

TEST(Messages, FailedDecodesKeepWhatCameBefore) {
  // The second interface is cut short: the first stays in the list, and
  // the second, appended before its bytes were decoded, holds its id.
  PlatformData p;
  auto r = p.Unmarshal(Unhex("0a 02 08 01 0a 04 08 02 3a 05"));
  EXPECT_EQ(r.error(), proto::ErrUnexpectedEOF());
  // Both interfaces are in the list even though the decode failed.
  ASSERT_EQ(p.GetInterfaces().size(), 2u);
  EXPECT_EQ(p.GetInterfaces()[0].GetId(), 1u);
  EXPECT_EQ(p.GetInterfaces()[1].GetId(), 2u);

  // Decoding adds to what a record holds.
  Groups g;
  // Unmarshal does not clear the record, so replacing its contents needs a fresh record.
  ASSERT_TRUE(g.Unmarshal(Unhex("0a 02 08 01")).has_value());
  ASSERT_TRUE(g.Unmarshal(Unhex("0a 02 08 02")).has_value());
  // The repeated field now holds one group from each call.
  EXPECT_EQ(g.GetGroups().size(), 2u);
}

TEST(Messages, SyncResponseBlocksAreCopiedNotDecoded) {
  // Blocks that are not valid messages pass through the reply untouched and
  // fail only when a reader decodes them.
  SyncResponse r;
  // Each of the three blocks holds bytes that are not a valid message of its type, yet the reply
  // decodes because blocks are not walked.
  ASSERT_TRUE(r.Unmarshal(Unhex("62 01 0c 6a 02 0a 05 7a 01 00")).has_value());
  // The getter yields the block's exact bytes.
  EXPECT_EQ(Hex(*r.GetPlatformData()), "0c");
  EXPECT_EQ(Hex(*r.GetFlowAcls()), "0a 05");
  EXPECT_EQ(Hex(*r.GetGroups()), "00");
  PlatformData p;
  // A block fails only when decoded as its own message type, and each failure names that type or
  // is the shared EOF value.
  EXPECT_EQ(p.Unmarshal(*r.GetPlatformData()).error().text(), "proto: PlatformData: wiretype end group for non-group");
  FlowAcls f;
  EXPECT_EQ(f.Unmarshal(*r.GetFlowAcls()).error(), proto::ErrUnexpectedEOF());
  Groups g;
  EXPECT_EQ(g.Unmarshal(*r.GetGroups()).error().text(), "proto: Groups: illegal tag 0 (wire type 0)");

  // A present empty block stays present; an absent one is null.
  SyncResponse e;
  // A block present with length zero decodes as present and empty.
  ASSERT_TRUE(e.Unmarshal(Unhex("62 00")).has_value());
  ASSERT_TRUE(e.GetPlatformData().has_value());
  EXPECT_TRUE(e.GetPlatformData()->empty());
  // A block that never appeared has no value, which differs from a present empty one.
  EXPECT_FALSE(e.GetFlowAcls().has_value());
  PlatformData empty;
  // An empty block decodes to a record with nothing set.
  ASSERT_TRUE(empty.Unmarshal(*e.GetPlatformData()).has_value());
  EXPECT_TRUE(empty.GetInterfaces().empty());
}

// Platform data arrives as hundreds of thousands of these: presence is kept
// in bits, not beside every value.
static_assert(sizeof(Interface) <= 160);

// Getters read each absent field as its schema default, which may differ from zero.
TEST(Messages, GettersGiveTheSchemaDefaults) {
  // default_instance is a shared record with no field set.
  const Config& c = Config::default_instance();
  EXPECT_TRUE(c.GetEnabled());
  EXPECT_EQ(c.GetMaxCpus(), 1u);
  EXPECT_EQ(c.GetMaxMemory(), 768u);
  EXPECT_EQ(c.GetSyncInterval(), 60u);
  EXPECT_EQ(c.GetGlobalPpsThreshold(), 200000u);
  EXPECT_EQ(c.GetNpbBpsThreshold(), 1000000000u);
  EXPECT_EQ(c.GetLogLevel(), "INFO");
  EXPECT_EQ(c.GetLibvirtXmlPath(), "/etc/libvirt/qemu");
  EXPECT_EQ(c.GetHttpLogProxyClient(), "X-Forwarded-For");
  EXPECT_EQ(c.GetHttpLogTraceId(), "traceparent, sw8");
  EXPECT_EQ(c.GetHttpLogSpanId(), "traceparent, sw8");
  EXPECT_EQ(c.GetHttpLogXRequestId(), "X-Request-ID");
  EXPECT_EQ(c.GetCollectorSocketType(), SocketType::TCP);
  EXPECT_EQ(c.GetNpbSocketType(), SocketType::RAW_UDP);
  EXPECT_EQ(c.GetSystemLoadCircuitBreakerMetric(), SystemLoadMetric::Load15);
  EXPECT_EQ(c.GetSystemLoadCircuitBreakerThreshold(), 1.0f);
  EXPECT_EQ(c.GetSystemLoadCircuitBreakerRecover(), 0.9f);
  // The bit pattern pins the exact single-precision value of the default, beyond the equality
  // check above.
  EXPECT_EQ(std::bit_cast<uint32_t>(c.GetSystemLoadCircuitBreakerRecover()), 0x3f666666u);
  EXPECT_EQ(c.GetAnalyzerPort(), 30033u);
  EXPECT_EQ(c.GetProxyControllerPort(), 30035u);
  EXPECT_EQ(c.GetCapturePacketSize(), 65535u);
  EXPECT_EQ(c.GetExternalAgentHttpProxyPort(), 38086u);
  // An enum from package common defaults the same way as the local ones.
  EXPECT_EQ(c.GetPelorinType(), ::ombrix::common::PelorinType::PLN_UNKNOWN);
  // An unset nested record reads as nullptr, not as an empty record.
  EXPECT_EQ(c.GetPlugins(), nullptr);
  // An unset repeated field reads as an empty list.
  EXPECT_TRUE(c.GetL4LogTapTypes().empty());
  // Defaults exist only on reading: a record with nothing set encodes to zero bytes.
  EXPECT_EQ(c.Size(), 0u);

  const SyncRequest& s = SyncRequest::default_instance();
  EXPECT_TRUE(s.GetConfigAccepted());
  EXPECT_EQ(s.GetAgentUniqueIdentifier(), AgentIdentifier::IP_AND_MAC);
  EXPECT_EQ(s.GetTapMode(), TapMode::LOCAL);
  EXPECT_EQ(s.GetState(), State::ENVIRONMENT_CHECK);
  EXPECT_EQ(s.GetTsdbReportInfo(), nullptr);

  // Defaults of other records: an absent masklen reads as 32, an absent protocol as 256, and so
  // on.
  EXPECT_EQ(IpResource::default_instance().GetMasklen(), 32u);
  EXPECT_EQ(Cidr::default_instance().GetType(), CidrType::WAN);
  EXPECT_EQ(TapType::default_instance().GetPacketType(), PacketType::PACKET);
  EXPECT_EQ(ServiceInfo::default_instance().GetType(), ServiceType::POD_SERVICE_NODE);
  EXPECT_EQ(NpbAction::default_instance().GetTapSide(), TapSide::SRC);
  EXPECT_EQ(NpbAction::default_instance().GetPayloadSlice(), 65535u);
  EXPECT_EQ(NpbAction::default_instance().GetDirection(), Direction::ALL);
  EXPECT_EQ(FlowAcl::default_instance().GetProtocol(), 256u);
  EXPECT_EQ(PluginRequest::default_instance().GetPluginType(), PluginType::WASM);
  EXPECT_EQ(PluginResponse::default_instance().GetStatus(), Status::SUCCESS);
  EXPECT_EQ(RemoteExecRequest::default_instance().GetBatchLen(), 1048576u);
  EXPECT_EQ(GPIDSyncEntry::default_instance().GetRoleReal(), RoleType::ROLE_NONE);

  // The same defaults are compile-time constants, checked with static_assert.
  static_assert(Default_IpResource_Masklen == 32);
  static_assert(Default_Interface_NetnsId == 0);
  static_assert(Default_NpbAction_PayloadSlice == 65535);
  static_assert(Default_FlowAcl_Protocol == 256);
  static_assert(Default_ServiceInfo_Protocol == ServiceProtocol::ANY);
  static_assert(Default_NpbAction_Direction == Direction::ALL);
  static_assert(Default_RemoteExecRequest_BatchLen == 1048576);
  static_assert(Default_GPIDSyncEntry_Protocol == ServiceProtocol::ANY);
  static_assert(Default_InterfaceInfo_NetnsId == 0);

  // A present value equal to its default is written.
  Config one;
  // 768 is 6 × 128, so its varint is a 0x80 byte carrying the continuation bit and then 0x06,
  // after the one-byte key.
  one.SetMaxMemory(768);
  EXPECT_EQ(Hex(*one.Marshal()), "18 80 06");
  RemoteExecRequest batch;
  // 1048576 is 2^20 = 64 × 2^14, so its varint is two 0x80 bytes for the low fourteen zero bits,
  // then 0x40.
  batch.SetBatchLen(1048576);
  EXPECT_EQ(Hex(*batch.Marshal()), "30 80 80 40");
}

// ToJSON writes each present field under its schema name and leaves absent ones out, even where a
// getter would return a default.
TEST(Messages, JSONFormUsesSchemaNamesAndLeavesOutWhatIsAbsent) {
  IpResource ip;
  ASSERT_TRUE(ip.Unmarshal(Unhex("0a 08 31 30 2e 30 2e 30 2e 31")).has_value());
  // The getter gives 32 for the absent masklen, but nothing is added on the wire, as the unchanged
  // bytes show.
  EXPECT_EQ(ip.GetMasklen(), 32u);
  EXPECT_EQ(Hex(*ip.Marshal()), "0a 08 31 30 2e 30 2e 30 2e 31");
  Interface itf;
  // Both fields are set, so both appear in the JSON even though false is a zero value.
  itf.SetIsVipInterface(false);
  itf.SetMac(1);
  FlowAcl acl;
  // A protocol of 0, set explicitly, is written although the getter's default is 256.
  acl.SetProtocol(0);
  // An empty nested record appears as {} inside the array.
  acl.NpbActions.emplace_back();
  acl.DstGroupIds = {-1};
  Ip addr;
  // The Ip record with an empty string set gives {}, as its case below expects.
  addr.SetIp(std::string());
  struct Case {
    const proto::Message& m;
    const char* json;
  } cases[] = {
      {ip, R"({"ip":"10.0.0.1"})"},
      {itf, R"({"mac":1,"is_vip_interface":false})"},
      {acl, R"({"protocol":0,"npb_actions":[{}],"dst_group_ids":[-1]})"},
      {addr, R"({})"},
      {NpbAction::default_instance(), R"({})"},
  };
  // Keys follow KeyOrder::member; in the Interface case this puts mac before is_vip_interface
  // although the setters ran the other way.
  json::WriteOptions member;
  member.order = json::KeyOrder::member;
  // Each record is turned into a JSON value, written as text and compared.
  for (const auto& c : cases) EXPECT_EQ(json::Write(c.m.ToJSON(), member), c.json);
}

// Registration is checked by schema name, by each message's index in the file descriptor, and
// against the embedded descriptor itself.
TEST(Registration, NamesIndexesAndTheDescriptor) {
  InitPelorin();
  auto& reg = proto::GlobalRegistry();
  // Registered under the schema name, not the record's.
  auto lm = reg.NewMessage("pelorin.PodK8sLabelMap");
  ASSERT_NE(lm, nullptr);
  EXPECT_NE(dynamic_cast<PodK8SLabelMap*>(lm.get()), nullptr);
  EXPECT_FALSE(reg.HasMessage("pelorin.PodK8SLabelMap"));
  auto osi = reg.NewMessage("pelorin.OmbrixServerInstanceInfo");
  ASSERT_NE(osi, nullptr);
  // The descriptor path is the message's index among the file's top-level messages, here 22.
  EXPECT_EQ(osi->Descriptor().path, std::vector<int>{22});

  auto gz = reg.FileDescriptor("pelorin.proto");
  ASSERT_TRUE(gz.has_value());
  // The registry hands out the very buffer of fileDescriptorPelorin, compared by data pointer.
  EXPECT_EQ(gz->data(), fileDescriptorPelorin().data());
  google::protobuf::FileDescriptorProto fd;
  // The stored descriptor is gzip-compressed; after Gunzip it parses as a protobuf
  // FileDescriptorProto.
  ASSERT_TRUE(fd.ParseFromString(*proto::Gunzip(*gz)));
  // The file holds 86 top-level messages and two services, which the loop and checks below rely
  // on.
  ASSERT_EQ(fd.message_type_size(), 86);
  ASSERT_EQ(fd.service_size(), 2);
  // Every message by its index: registered, and its Descriptor points back.
  for (int i = 0; i < 86; ++i) {
    const std::string name = "pelorin." + fd.message_type(i).name();
    auto m = reg.NewMessage(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->FullName(), name);
    EXPECT_EQ(m->Descriptor().path, std::vector<int>{i}) << name;
    // Every record's descriptor points into the one shared gzipped buffer.
    EXPECT_EQ(m->Descriptor().gzipped.data(), gz->data()) << name;
  }
  // Spot checks read from the parsed descriptor: type names, JSON names and defaults.
  const auto& plugin_request = fd.message_type(30);
  EXPECT_EQ(plugin_request.name(), "PluginRequest");
  // Field indexes count from zero, so field(2) is the third declared field, the plugin type.
  EXPECT_EQ(plugin_request.field(2).type_name(), ".pelorin.PluginType");
  EXPECT_EQ(plugin_request.field(2).json_name(), "pluginType");
  EXPECT_EQ(fd.message_type(29).field(0).default_value(), "0");
  EXPECT_EQ(fd.message_type(2).field(1).default_value(), "true");
  // An enum default is stored as the value's name, a bool default as true.
  EXPECT_EQ(fd.message_type(2).field(17).default_value(), "IP_AND_MAC");
  EXPECT_EQ(fd.message_type(26).field(5).json_name(), "k8sImage");
  EXPECT_EQ(fd.message_type(47).field(2).json_name(), "ipv41");
  // A field typed by another package's message carries that package's full name.
  EXPECT_EQ(fd.message_type(41).field(6).type_name(), ".common.KubernetesAPIInfo");
  EXPECT_EQ(fd.service(0).name(), "Synchronizer");
  // Synchronizer has 16 methods and Debug 5.
  EXPECT_EQ(fd.service(0).method_size(), 16);
  EXPECT_EQ(fd.service(1).name(), "Debug");
  EXPECT_EQ(fd.service(1).method_size(), 5);
  // RemoteExecute streams both ways and takes RemoteExecResponse as its input, matching the
  // messages the client side writes in the services test.
  const auto& remote = fd.service(0).method(14);
  EXPECT_EQ(remote.name(), "RemoteExecute");
  EXPECT_TRUE(remote.client_streaming());
  EXPECT_TRUE(remote.server_streaming());
  EXPECT_EQ(remote.input_type(), ".pelorin.RemoteExecResponse");
  // Every Synchronizer method must carry options.
  for (const auto& m : fd.service(0).method()) EXPECT_TRUE(m.has_options()) << m.name();
}

}  // namespace
}  // namespace ombrix::pelorin
