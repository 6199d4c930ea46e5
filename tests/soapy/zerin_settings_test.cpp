// Settings of the "zerin" device, made in this process through the
// SoapySDR runtime against the process's virtual hub. The source address
// of the framer is eth2's: the tests that need it give this process a
// network namespace of its own with an eth2 in it.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Logger.hpp>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <net/if.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <stdexcept>

#include "jbi/cpld_cmd.h"
#include "jbi/jbi_jtag.h"
#include "tests/support/inproc.h"

namespace {

using Lines = std::vector<std::string>;

// The log handler takes no context argument, so its lines are collected at file scope.
std::vector<std::string> logged;

void log_handler(const SoapySDRLogLevel level, const char *message)
{
	logged.push_back(std::to_string((int)level) + " " + message);
}

const char kMacRecord[] =
	R"({"serial":"ZH4U000123","model":"hub04","revision":"b","network":{"pl0":"02:5a:00:00:00:01"}})";

class ZerinSettings : public inproc::HubTest {
protected:
	void SetUp() override
	{
		inproc::HubTest::SetUp();
		setenv("SOAPY_SDR_PLUGIN_PATH", HUB_SOAPY_MODULE_DIR, 1);
		SoapySDR::registerLogHandler(log_handler);
		dev = SoapySDR::Device::make("driver=zerin");
		// Here the log and the journal are cleared after make, so only what each test causes is
		// checked.
		logged.clear();
		hub().clear_journal();
	}
	void TearDown() override { SoapySDR::Device::unmake(dev); }

	// Any exception; its type's name is checked by the callers that care.
	template <typename E = std::exception>
	void expect_error(const std::function<void()> &call, const std::string &text)
	{
		// The match is a substring match on what(), and only type E is caught.
		try {
			call();
			ADD_FAILURE() << "no error, expected: " << text;
		} catch (const E &e) {
			EXPECT_NE(std::string::npos, std::string(e.what()).find(text)) << e.what();
		}
	}

	void write_record(const std::string &json)
	{
		auto r = hub().run({hubtest::bin_dir() + "/idflash", "w", json});
		ASSERT_EQ(0, r.status) << r.err;
		// The journal is cleared so that the writes idflash makes do not appear in the framer and
		// register checks.
		hub().clear_journal();
	}

	// A network namespace of this process's own, with eth2 holding the
	// given IPv6 addresses (none: eth2 without one; null: no eth2).
	void own_network(const std::vector<std::string> *addrs)
	{
		// A namespace of its own keeps the eth2 set up here apart from the host's interfaces.
		if (unshare(CLONE_NEWNET) != 0)
			GTEST_SKIP() << "a network namespace needs CAP_SYS_ADMIN: " << strerror(errno);
		if (!addrs)
			return;
		// A veth pair is used to create an eth2, with eth2p as its peer.
		net("ip link add eth2 type veth peer name eth2p");
		for (const auto &a : *addrs)
			net("ip -6 addr add " + a + " dev eth2 nodad");
	}
	void net(const std::string &cmd)
	{
		// stderr is redirected into the captured output so that a failing ip command shows its
		// message.
		auto r = hubtest::run({"/bin/sh", "-c", cmd + " 2>&1"});
		ASSERT_EQ(0, r.status) << cmd << ": " << r.out;
	}

	// Lines are grouped by prefix in the order below rather than by the time they were written.
	// Equality checks therefore compare order within each group only.
	Lines framer_writes() const
	{
		Lines all;
		for (const char *space : {"top W 0xcc", "top W 0xf4", "fec W", "dec W"}) {
			auto l = hub().journal_lines(space);
			all.insert(all.end(), l.begin(), l.end());
		}
		return all;
	}

	SoapySDR::Device *dev = nullptr;
};

TEST_F(ZerinSettings, FourListedSettings)
{
	auto info = dev->getSettingInfo();
	// The order of the entries is checked along with their content.
	ASSERT_EQ(4u, info.size());
	const struct {
		const char *key, *name;
		SoapySDR::ArgInfo::Type type;
		const char *value, *description;
	} want[] = {
		{"TRIGGER_GEN", "Generate trigger", SoapySDR::ArgInfo::STRING, "",
		 "Write this setting to generate a trigger."},
		{"SYNC_DELAYS", "Synchronize delays", SoapySDR::ArgInfo::STRING, "",
		 "Write this setting to synchronize trigger delays."},
		{"FEC_SNOOPER_CLEAR", "FEC Snooper clear", SoapySDR::ArgInfo::INT, "0",
		 "Write any value to clear the FEC snooper."},
		{"PING_CHAINS", "Trigger a ping message", SoapySDR::ArgInfo::INT, "0",
		 "Write a bitmask to ping chains 0-7"},
	};
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(want[i].key);
		EXPECT_EQ(want[i].key, info[i].key);
		EXPECT_EQ(want[i].name, info[i].name);
		EXPECT_EQ(want[i].type, info[i].type);
		EXPECT_EQ(want[i].value, info[i].value);
		EXPECT_EQ(want[i].description, info[i].description);
		EXPECT_EQ("", info[i].units);
		EXPECT_TRUE(info[i].options.empty());
	}
}

TEST_F(ZerinSettings, TriggerAndSyncNeedAChainUp)
{
	const struct {
		const char *key;
		uint32_t chain_status;
		const char *write; // null: refused
	} cases[] = {
		{"TRIGGER_GEN", 0x000000FF, nullptr}, // lanes locked, no link: not up
		{"TRIGGER_GEN", 0x00000100, "top W 0xa0 0x1"},
		{"SYNC_DELAYS", 0x00008000, "top W 0xa0 0x2"},
		{"SYNC_DELAYS", 0xFFFF00FF, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.chain_status));
		hub().set("top", 0x98, c.chain_status);
		hub().clear_journal();
		if (c.write) {
			// The value written is ignored, as "ignored" and "" both show.
			dev->writeSetting(c.key, "ignored");
			EXPECT_EQ(Lines{c.write}, hub().journal_lines("top W"));
		} else {
			expect_error<std::runtime_error>([&] { dev->writeSetting(c.key, ""); },
							 std::string("Zerin::writeSetting(") + c.key +
								 ") no chains are up");
			EXPECT_EQ(Lines{}, hub().journal_lines("top W"));
		}
	}
}

TEST_F(ZerinSettings, PingChainsTakesADecimalMask)
{
	const struct {
		const char *value, *write;
	} ok[] = {{"5", "top W 0xa0 0x5000000"}, {"261", "top W 0xa0 0x5000000"}, {" 128x", "top W 0xa0 0x80000000"}};
	for (const auto &c : ok) {
		SCOPED_TRACE(c.value);
		hub().clear_journal();
		dev->writeSetting("PING_CHAINS", c.value);
		EXPECT_EQ(Lines{c.write}, hub().journal_lines("top W"));
	}
	hub().clear_journal();
	expect_error<std::invalid_argument>([&] { dev->writeSetting("PING_CHAINS", "x"); }, "stoul");
	expect_error<std::out_of_range>([&] { dev->writeSetting("PING_CHAINS", "99999999999999999999999"); }, "stoul");
	// A mask that fails to parse writes nothing.
	EXPECT_EQ("", hub().journal());
}

TEST_F(ZerinSettings, SnooperClearEmptiesIt)
{
	hub().sim({"snooper", "load", "1", "0x10", "0x11", "0x12", "0x13", "3", "0x20", "0x21", "0x22", "0x23"});
	dev->writeSetting("FEC_SNOOPER_CLEAR", "whatever");
	// Clearing writes 0 to the snooper status at 0xe0, whatever value was given.
	EXPECT_EQ(Lines{"top W 0xe0 0x0"}, hub().journal_lines("top W"));
	expect_error<std::runtime_error>([&] { dev->readRegisters("FEC_SNOOPER", 0, 8); },
					 "fec snooper ran out of data before last!");
}

TEST_F(ZerinSettings, UnknownKeys)
{
	expect_error<std::runtime_error>([&] { dev->writeSetting("BOGUS", "1"); },
					 "Zerin::writeSetting(BOGUS, 1) unknown key");
	// PING_CHAINS and FRAME_CONFIG can be written but not read.
	expect_error<std::runtime_error>([&] { dev->readSetting("PING_CHAINS"); },
					 "Zerin::readSetting(PING_CHAINS) unknown key");
	expect_error<std::runtime_error>([&] { dev->readSetting("FRAME_CONFIG"); },
					 "Zerin::readSetting(FRAME_CONFIG) unknown key");
}

TEST_F(ZerinSettings, EndpointsFromTheLastGateway)
{
	const struct {
		const char *attr; // hubsim fabeth value
		const char *fec, *dec;
	} cases[] = {
		{"0x12", "3090", "3346"},
		{"text:12\n", "3090", "3346"},
		{"0xC0000001", "3221228545", "3221228801"},
		{"-", "3072", "3328"}, // no driver: 0
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.attr);
		hub().sim({"fabeth", "last_gateway_ep", c.attr});
		// ROUTE_ENDPOINTS always reads the same value as FEC_ENDPOINT.
		EXPECT_EQ(c.fec, dev->readSetting("FEC_ENDPOINT"));
		EXPECT_EQ(c.fec, dev->readSetting("ROUTE_ENDPOINTS"));
		EXPECT_EQ(c.dec, dev->readSetting("DEC_ENDPOINT"));
	}
}

TEST_F(ZerinSettings, HubMacFromTheIdentityRecord)
{
	EXPECT_EQ("", dev->readSetting("PL0_MAC_ADDR")) << "no record";
	write_record(kMacRecord);
	EXPECT_EQ("02:5a:00:00:00:01", dev->readSetting("PL0_MAC_ADDR"));
	write_record(R"({"serial":"ZH4U000123","network":{"pl1":"x"}})");
	// A network object without pl0 reads as empty rather than failing.
	EXPECT_EQ("", dev->readSetting("PL0_MAC_ADDR"));
	write_record(R"({"serial":"ZH4U000123"})");
	// When the network key is missing, the device looks up pl0 on a null value, and nlohmann::json
	// throws type_error.
	expect_error<nlohmann::json::type_error>([&] { dev->readSetting("PL0_MAC_ADDR"); },
						 "cannot use value() with null");
	write_record(R"({"serial":"ZH4U000123","network":"eth"})");
	expect_error([&] { dev->readSetting("PL0_MAC_ADDR"); }, "cannot use value() with string");
	// A record that is there but starts with its end is no JSON document.
	ASSERT_EQ(3, write_flash_checksum_block(0x200, "\0{}", 3));
	// The JTAG port is released so that the device's next read can open it.
	close_jtag_hardware();
	expect_error<nlohmann::json::parse_error>([&] { dev->readSetting("PL0_MAC_ADDR"); }, "parse error");
	// The JTAG port taken by the header: the call fails, the process goes on.
	hub().sim({"jtag", "busy", "on"});
	expect_error<std::runtime_error>([&] { dev->readSetting("PL0_MAC_ADDR"); }, "Zerin::readSetting(PL0_MAC_ADDR)");
}

TEST_F(ZerinSettings, FrameConfigFailsBeforeTheFramers)
{
	own_network(nullptr); // no eth2
	write_record(kMacRecord);
	const struct {
		const char *config, *error;
		bool top_written; // node index and alignment timeout
	} cases[] = {
		{"", "parse error", false},
		{"[1]", "cannot use value() with array", false},
		{R"({"node_index":"x"})", "type must be number", false},
		{R"({"dest_mac":"bogus"})", "ether_aton_r(bogus)", false},
		{R"({"dest_ipv6":"zz::1%eth2"})", "inet_pton(AF_INET6, zz::1) failed", true},
		{"{}", "inet_pton(AF_INET6, ) failed", true}, // eth2 has no address
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.config);
		hub().clear_journal();
		expect_error([&] { dev->writeSetting("FRAME_CONFIG", c.config); }, c.error);
		Lines want;
		if (c.top_written)
			want = {"top W 0xcc 0xff", "top W 0xf4 0xc80"};
		EXPECT_EQ(want, framer_writes());
	}
}

Lines framer(const char *space, uint32_t ep0, uint32_t ep1, uint32_t mac_lo, uint32_t mac_hi, std::vector<uint32_t> src,
	     std::vector<uint32_t> dst)
{
	// 64 bytes is enough for the longest possible line, "fec W 0x4c 0xffffffff".
	char line[64];
	Lines out;
	auto w = [&](uint32_t off, uint32_t v) {
		snprintf(line, sizeof(line), "%s W 0x%x 0x%x", space, off, v);
		out.push_back(line);
	};
	// The helper records the order in which the device writes each framer: first the endpoint
	// words, then the MAC, then the four words of the source address, the four words of the
	// destination, and three fixed words.
	w(0x08, ep1);
	w(0x04, 0xffffffff);
	w(0x00, ep0);
	w(0x10, mac_lo);
	w(0x14, mac_hi);
	for (unsigned i = 0; i < 4; i++)
		w(0x20 + 4 * i, src[i]);
	for (unsigned i = 0; i < 4; i++)
		w(0x30 + 4 * i, dst[i]);
	for (unsigned i = 0; i < 3; i++)
		w(0x40 + 4 * i, 0x5cd7);
	return out;
}

TEST_F(ZerinSettings, FrameConfigLoadsBothFramers)
{
	std::vector<std::string> addrs = {"fd00:5a::2/64"};
	own_network(&addrs);
	write_record(kMacRecord);
	hub().sim({"fabeth", "last_local_tag", "0x17"});
	// Each word holds four address bytes, the first in its lowest byte. fd00:5a::2 starts fd 00 00
	// 5a, giving 0x5a0000fd, and ends with 02, giving 0x02000000. ff02::1 likewise gives
	// 0x000002ff ... 0x01000000.
	const std::vector<uint32_t> src = {0x5a0000fd, 0, 0, 0x02000000};
	const std::vector<uint32_t> all_nodes = {0x000002ff, 0, 0, 0x01000000};
	// The FEC framer uses endpoints 251 and 253 and all-ones MAC words. It is the same in both
	// configurations below.
	const Lines fec = framer("fec", 251, 253, 0xffffffff, 0xffffffff, src, all_nodes);

	dev->writeSetting("FRAME_CONFIG", "{}");
	Lines want = {"top W 0xcc 0xff", "top W 0xf4 0xc80"};
	want.insert(want.end(), fec.begin(), fec.end());
	// The DEC framer takes both endpoints from the local tag (0x17) and puts the 48-bit broadcast
	// MAC in lo = 0xffffffff and hi = 0xffff.
	Lines dec = framer("dec", 0x17, 0x17, 0xffffffff, 0x0000ffff, src, all_nodes);
	want.insert(want.end(), dec.begin(), dec.end());
	EXPECT_EQ(want, framer_writes());
	// The summary is logged at level 6, SoapySDR's info level, and names the default destination
	// ff02::1.
	EXPECT_EQ((Lines{"6 Hub framer[id=0xff, ep=0x17]:\n    MAC 02:5a:00:00:00:01->ff:ff:ff:ff:ff:ff  "
			 "mac64[lo=0xffffffff, hi=0xffff]\n    IPv6 fd00:5a::2->ff02::1"}),
		  logged);

	hub().clear_journal();
	dev->writeSetting("FRAME_CONFIG", R"({"xgig_endpoint":5,"node_index":3,"dest_ipv6":"fd00::9%eth2",)"
					  R"("dest_mac":"00:11:22:33:44:55","align_timeout":100})");
	// A node index of 3 and an alignment timeout of 100 replace the defaults, giving 0x3 and 0x64.
	want = {"top W 0xcc 0x3", "top W 0xf4 0x64"};
	want.insert(want.end(), fec.begin(), fec.end());
	// 00:11:22:33:44:55 packs into lo = 0x33221100 and hi = 0x5544, and xgig_endpoint 5 replaces
	// the local tag in both endpoint words.
	dec = framer("dec", 5, 5, 0x33221100, 0x00005544, src, {0x000000fd, 0, 0, 0x09000000});
	want.insert(want.end(), dec.begin(), dec.end());
	EXPECT_EQ(want, framer_writes());
	// The windows' other words are not the framer's.
	for (const char *off : {"0xc ", "0x18 ", "0x1c "})
		EXPECT_EQ(Lines{}, hub().journal_lines(std::string("dec W ") + off));
}

TEST_F(ZerinSettings, SourceAddressIsEth2s)
{
	std::vector<std::string> none;
	own_network(&none);
	// When eth2 has no IPv6 address, the setting reads as empty.
	EXPECT_EQ("", dev->readSetting("PL0_IPv6_ADDR"));
	net("ip -6 addr add fd00:5a::2/64 dev eth2 nodad");
	EXPECT_EQ("fd00:5a::2", dev->readSetting("PL0_IPv6_ADDR"));
	net("ip -6 addr del fd00:5a::2/64 dev eth2 && ip -6 addr add fe80::5a/64 dev eth2 nodad");
	unsigned ifindex = if_nametoindex("eth2");
	ASSERT_NE(0u, ifindex);
	// A link-local address comes back with a scope suffix holding eth2's interface index.
	EXPECT_EQ("fe80::5a%" + std::to_string(ifindex), dev->readSetting("PL0_IPv6_ADDR"));
}

} // namespace
