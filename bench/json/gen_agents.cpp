// Writes a controller reply listing N agents (default 10000, about 20 MB)
// to standard output: the input of the JSON benchmark.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

// Builds the whole reply in one string and writes it at the end, so the output is complete JSON
// only once every agent is formatted.
int main(int argc, char** argv) {
  // With no argument there are 10000 agents; a count of zero or less, or text that is not a
  // number, gives an empty DATA array.
  long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  std::string out = R"({"OPT_STATUS":"SUCCESS","DESCRIPTION":"","DATA":[)";
  for (long i = 0; i < n; ++i) {
    // A comma goes before every agent but the first.
    if (i) out += ',';
    out += fmt::format(
        R"({{"ID":{0},"NAME":"ombrix-agent-{0}-node-{1:08x}","LCUUID":"{1:08x}-{2:04x}-4{3:03x}-a{4:03x}-{5:012x}",)"
        R"("STATE":{6},"TYPE":{7},"TAP_MODE":0,"ENABLE":1,"CTRL_IP":"10.{8}.{9}.{10}","CTRL_MAC":"52:54:00:{11:02x}:{12:02x}:{13:02x}",)"
        R"("LAUNCH_SERVER":"10.{8}.{9}.{10}","AZ":"az-{14}","REGION":"region-{15}","VTAP_GROUP_LCUUID":"g-{1:010x}",)"
        R"("VTAP_GROUP_NAME":"group \"{15}\" <default>","CONTROLLER_IP":"10.1.0.{16}","CUR_CONTROLLER_IP":"10.1.0.{16}",)"
        R"("ANALYZER_IP":"10.2.0.{16}","CUR_ANALYZER_IP":"10.2.0.{16}","REVISION":"v6.5 {1:x}","CPU_NUM":{17},)"
        R"("MEMORY_SIZE":{18},"ARCH":"x86_64","OS":"linux 5.15.0-{14}-generic","KERNEL_VERSION":"5.15.0-{14}",)"
        R"("PROCESS_NAME":"ombrix-agent","CURRENT_K8S_IMAGE":"","LICENSE_TYPE":1,"LICENSE_FUNCTIONS":[1,2,3,4],)"
        R"("SYNCED_CONTROLLER_AT":"2024-05-{19:02d} 12:{20:02d}:{21:02d}","SYNCED_ANALYZER_AT":"2024-05-{19:02d} 12:{20:02d}:{21:02d}",)"
        R"("BOOT_TIME":{22},"EXCEPTIONS":[{23},0],"LOAD":{24}.{25:02d},"CPU_USAGE":0.{25:02d}5e1,)"
        R"("TAP_INTERFACES":["eth0","eth1","vxlan.calico","cni0"],"UPGRADE_PACKAGE":"","UPGRADE_REVISION":"",)"
        R"("COMMENT":"rack {14}, \u4e2d\u6587 note & tag","LABELS":{{"zone":"z{14}","tier":"web","owner":"team-{15}"}},)"
        R"("OWNER":"user-{15}","TEAM_ID":{15},"ORG_ID":1,"KUBERNETES_CLUSTER":"cluster-{14}","POD_NAME":"ombrix-agent-{1:05x}",)"
        R"("CONFIG":{{"max_collect_pps":200000,"max_npb_bps":1000000000,"max_cpus":1,"max_memory":768,)"
        R"("sync_interval":60,"stats_interval":10,"rsyslog_enabled":1,"max_tx_bandwidth":0,)"
        R"("bandwidth_probe_interval":10,"tap_interface_regex":"^(tap.*|cali.*|veth.*|eth.*|en[ospx].*|lxc.*|lo|[0-9a-f]+_h)$",)"
        R"("mtu":1500,"output_vlan":0,"collector_socket_type":"TCP","compressor_socket_type":"TCP",)"
        R"("npb_socket_type":"RAW_UDP","npb_vlan_mode":0,"collector_enabled":1,"vtap_flow_1s_enabled":1,)"
        R"("l4_log_tap_types":[0],"npb_dedup_enabled":1,"platform_enabled":0,"if_mac_source":0,)"
        R"("capture_socket_type":0,"capture_bpf":"","tap_mode":0,"thread_threshold":500,"process_threshold":10,)"
        R"("l7_log_collect_nps_threshold":10000,"l7_metrics_enabled":1,"l7_log_store_tap_types":[0],)"
        R"("decap_type":[1,2,3],"domains":["0"],"analyzer_port":30033,"proxy_controller_port":30035}}}})",
        i, static_cast<unsigned>(i * 2654435761u), i & 0xFFFF, i & 0xFFF, (i * 7) & 0xFFF,
        static_cast<long long>(i) * 1000003LL, i % 4, 1 + i % 12, i / 65536 % 256, i / 256 % 256,
        i % 256, i / 65536 % 256, i / 256 % 256, i % 256, i % 17, i % 23, i % 5, 2 + i % 62,
        (4LL + i % 60) * 1073741824LL, 1 + i % 28, i % 60, (i * 7) % 60, 1700000000 + i * 37,
        (i % 3) * 65536, i % 16, i % 100);
  }
  // Closes DATA and the reply object, and ends the output with a newline.
  out += "]}\n";
  // One write sends the whole text to standard output.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
