// Settings: fabric commands through the top window, the hub framer's
// header loaded from a frame configuration, and the hub's own addresses.
#include <SoapySDR/Logger.hpp>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/ether.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/hal.h"
#include "common/regs/framer.h"
#include "common/regs/top.h"
#include "soapy/zerin.h"

namespace {

// Both attributes are read as hex; the last local tag is the default endpoint for the DEC framer.
constexpr char kLastLocalTag[] = "/sys/fabeth/last_local_tag";
constexpr char kLastGatewayEp[] = "/sys/fabeth/last_gateway_ep";
// ORed onto the last gateway endpoint to form the FEC and DEC endpoint answers.
constexpr unsigned kFecEndpointCode = 0xC00;
constexpr unsigned kDecEndpointCode = 0xD00;
// The IPv6 all-nodes link-local multicast address; it is the FEC framer's destination and the
// default DEC destination.
constexpr char kAllNodes[] = "ff02::1";
// This interface's IPv6 address becomes the source address of both framers.
constexpr char kSourceInterface[] = "eth2";
// The fabric's frame format wants these in the FEC framer and in the
// port words of both; this module only loads them.
constexpr uint32_t kFecEp0 = 251;
constexpr uint32_t kFecEp1 = 253;
constexpr uint32_t kPort = 23767;
// Fills the mask and, for the FEC framer, both destination MAC words.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// A sysfs attribute as one hexadecimal number; 0 when it cannot be read.
unsigned read_hex_attr(const char *path)
{
	char buf[32] = {};
	long n = hal_file_read(path, buf, sizeof(buf) - 1);
	if (n <= 0)
		return 0;
	buf[n] = '\0';
	// Base 16 accepts an optional 0x and stops at the newline: "1a\n" gives 0x1a.
	return (unsigned)strtoul(buf, nullptr, 16);
}

struct Mac64 {
	uint32_t lo, hi;
};

// The first octet lands in the low byte: "01:02:03:04:05:06" gives lo 0x04030201 and hi 0x0605.
Mac64 MacAddrToWord64(const std::string &text)
{
	struct ether_addr a;
	if (!ether_aton_r(text.c_str(), &a))
		throw std::runtime_error("ether_aton_r(" + text + ")");
	uint64_t w = 0;
	for (int k = 5; k >= 0; k--)
		w = w << 8 | a.ether_addr_octet[k];
	return {(uint32_t)w, (uint32_t)(w >> 32)};
}

struct Ipv6Words {
	uint32_t w[FRAMER_IPV6_WORDS];
};

Ipv6Words IPv6AddrToWords32(const std::string &text)
{
	// A "%scope" suffix, as getIPv6Address appends, is dropped before parsing.
	std::string addr = text.substr(0, text.find('%'));
	unsigned char b[16];
	if (inet_pton(AF_INET6, addr.c_str(), b) != 1)
		throw std::runtime_error("inet_pton(AF_INET6, " + addr + ") failed");
	Ipv6Words out;
	// Each group of four address bytes is packed first byte lowest: for ff02::1, w[0] is
	// 0x000002ff, and the word that holds the final byte is 0x01000000.
	for (unsigned i = 0; i < FRAMER_IPV6_WORDS; i++)
		out.w[i] = (uint32_t)b[4 * i] | (uint32_t)b[4 * i + 1] << 8 | (uint32_t)b[4 * i + 2] << 16 |
			   (uint32_t)b[4 * i + 3] << 24;
	return out;
}

// What one framer gets, written in the fabric's order.
struct FramerFields {
	uint32_t ep0, mask, ep1, mac_lo, mac_hi;
	Ipv6Words src, dst;
};

void write_framer(void *win, const FramerFields &f)
{
	// Every port word gets the same kPort value.
	hal_wr32(win, FRAMER_EP1, f.ep1);
	hal_wr32(win, FRAMER_MASK, f.mask);
	hal_wr32(win, FRAMER_EP0, f.ep0);
	hal_wr32(win, FRAMER_DST_MAC_LO, f.mac_lo);
	hal_wr32(win, FRAMER_DST_MAC_HI, f.mac_hi);
	for (unsigned i = 0; i < FRAMER_IPV6_WORDS; i++)
		hal_wr32(win, FRAMER_SRC_IPV6(i), f.src.w[i]);
	for (unsigned i = 0; i < FRAMER_IPV6_WORDS; i++)
		hal_wr32(win, FRAMER_DST_IPV6(i), f.dst.w[i]);
	for (unsigned i = 0; i < FRAMER_PORT_WORDS; i++)
		hal_wr32(win, FRAMER_PORT(i), kPort);
}

SoapySDR::ArgInfo setting(const char *key, const char *name, SoapySDR::ArgInfo::Type type, const char *value,
			  const char *description)
{
	SoapySDR::ArgInfo a;
	a.key = key;
	a.name = name;
	a.type = type;
	a.value = value;
	a.description = description;
	return a;
}

} // namespace

// The last IPv6 address found on the interface wins. The result is an empty string when getifaddrs
// fails or nothing matches, which load_framer's parser then refuses.
std::string getIPv6Address(const std::string &ifname)
{
	struct ifaddrs *list;
	if (getifaddrs(&list) != 0)
		return "";
	std::string found;
	for (struct ifaddrs *i = list; i; i = i->ifa_next) {
		if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || ifname != i->ifa_name)
			continue;
		const auto *sa = (const struct sockaddr_in6 *)i->ifa_addr;
		char text[INET6_ADDRSTRLEN];
		if (!inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof(text)))
			continue;
		found = text;
		// A nonzero scope id is appended as %N; IPv6AddrToWords32 strips it again.
		if (sa->sin6_scope_id)
			found += "%" + std::to_string(sa->sin6_scope_id);
	}
	freeifaddrs(list);
	return found;
}

SoapySDR::ArgInfoList Zerin::getSettingInfo() const
{
	using T = SoapySDR::ArgInfo;
	return {
		setting("TRIGGER_GEN", "Generate trigger", T::STRING, "", "Write this setting to generate a trigger."),
		setting("SYNC_DELAYS", "Synchronize delays", T::STRING, "",
			"Write this setting to synchronize trigger delays."),
		setting("FEC_SNOOPER_CLEAR", "FEC Snooper clear", T::INT, "0",
			"Write any value to clear the FEC snooper."),
		setting("PING_CHAINS", "Trigger a ping message", T::INT, "0", "Write a bitmask to ping chains 0-7"),
	};
}

void Zerin::writeSetting(const std::string &key, const std::string &value)
{
	if (key == "TRIGGER_GEN" || key == "SYNC_DELAYS") {
		// Both commands are refused while the link-active field reads 0.
		if (!field_get(CH_LINK_STAT_LINK_ACTIVE, hal_rd32(top_.base, CH_LINK_STAT)))
			throw std::runtime_error("Zerin::writeSetting(" + key + ") no chains are up");
		hal_wr32(top_.base, CHAIN_CTRL, key == "TRIGGER_GEN" ? CHAIN_CTRL_TRIGGER : CHAIN_CTRL_SYNC_DELAYS);
	} else if (key == "FRAME_CONFIG") {
		load_framer(value);
	} else if (key == "FEC_SNOOPER_CLEAR") {
		// Writing 0 to the snooper status register clears it; the value given is ignored.
		hal_wr32(top_.base, FEC_SNOOP_STAT, 0);
	} else if (key == "PING_CHAINS") {
		// The mask is parsed as decimal, and std::stoul throws on text that is not a number. Mask
		// 5 pings chains 0 and 2.
		unsigned long mask = std::stoul(value, nullptr, 10);
		hal_wr32(top_.base, CHAIN_CTRL, (uint32_t)(mask << CHAIN_CTRL_PING_SHIFT));
	} else {
		throw std::runtime_error("Zerin::writeSetting(" + key + ", " + value + ") unknown key");
	}
}

std::string Zerin::readSetting(const std::string &key) const
{
	if (key == "PL0_MAC_ADDR") {
		std::string text;
		try {
			// An empty identity block gives an empty string. A JTAG failure is rethrown with the
			// key in its message.
			if (!zerin_identity_record(&text))
				return "";
		} catch (const std::runtime_error &e) {
			throw std::runtime_error("Zerin::readSetting(" + key + ") " + e.what());
		}
		nlohmann::json record = nlohmann::json::parse(text);
		return record["network"].value("pl0", std::string());
	}
	if (key == "PL0_IPv6_ADDR")
		return getIPv6Address(kSourceInterface);
	if (key == "ROUTE_ENDPOINTS" || key == "FEC_ENDPOINT")
		return std::to_string(read_hex_attr(kLastGatewayEp) | kFecEndpointCode);
	if (key == "DEC_ENDPOINT")
		return std::to_string(read_hex_attr(kLastGatewayEp) | kDecEndpointCode);
	throw std::runtime_error("Zerin::readSetting(" + key + ") unknown key");
}

// Everything that can fail is checked before the framers are touched; only
// the node index and alignment timeout go out before the addresses are
// known.
void Zerin::load_framer(const std::string &value)
{
	// Malformed JSON throws here, before any register is written. Absent keys take their defaults:
	// the sysfs local tag, node 255, timeout 3200, the all-nodes address and the broadcast MAC.
	nlohmann::json cfg = nlohmann::json::parse(value);
	unsigned local_tag = read_hex_attr(kLastLocalTag);
	unsigned endpoint = cfg.value("xgig_endpoint", local_tag);
	int node_index = cfg.value("node_index", 255);
	std::string dest_ipv6 = cfg.value("dest_ipv6", std::string(kAllNodes));
	std::string dest_mac = cfg.value("dest_mac", std::string("ff:ff:ff:ff:ff:ff"));
	int align_timeout = cfg.value("align_timeout", 3200);

	// A bad MAC throws before the first register write.
	Mac64 mac = MacAddrToWord64(dest_mac);
	hal_wr32(top_.base, FRAMER_NODE_INDEX, (uint32_t)node_index);
	hal_wr32(top_.base, ALIGN_TIMEOUT, (uint32_t)align_timeout);
	// The address parses from here on can still throw, after the node index and timeout have been
	// written.
	Ipv6Words dst = IPv6AddrToWords32(dest_ipv6);
	std::string src_text = getIPv6Address(kSourceInterface);
	Ipv6Words src = IPv6AddrToWords32(src_text);
	Ipv6Words all_nodes = IPv6AddrToWords32(kAllNodes);
	// The hub's MAC is used only for the log line; reading it goes through JTAG and can throw.
	std::string hub_mac = readSetting("PL0_MAC_ADDR");

	SoapySDR::logf(SOAPY_SDR_INFO,
		       "Hub framer[id=0x%x, ep=0x%x]:\n    MAC %s->%s  mac64[lo=0x%x, hi=0x%x]\n    IPv6 %s->%s",
		       node_index, endpoint, hub_mac.c_str(), dest_mac.c_str(), mac.lo, mac.hi, src_text.c_str(),
		       dest_ipv6.c_str());
	// The FEC framer gets fixed endpoints, broadcast MAC words and the all-nodes destination.
	write_framer(fec_.base, {kFecEp0, kAllOnes, kFecEp1, kAllOnes, kAllOnes, src, all_nodes});
	// The DEC framer uses the configured endpoint for both endpoint words, plus the configured MAC
	// and destination address.
	write_framer(dec_.base, {endpoint, kAllOnes, endpoint, mac.lo, mac.hi, src, dst});
}
