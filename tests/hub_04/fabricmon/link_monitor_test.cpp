// The link monitor in-process against one virtual hub, a pass at a time on
// a clock of the test's own; each scenario checked on the messages and on
// the reset-mask writes the hub journals.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "hub_04/fabricmon/link_monitor.h"
#include "tests/hub_04/sfp/sfp_image.h"
#include "tests/support/capture.h"
#include "tests/support/inproc.h"

namespace {

using hubtest::count;
using hubtest::green;
using hubtest::red;
using hubtest::yellow;

time_t fake_now = 0;
time_t fake_clock() { return fake_now; }
void fake_sleep(unsigned us) { fake_now += us / 1000000; }
const link_monitor_clock kFake = {fake_clock, fake_sleep};

class LinkMon : public inproc::HubTest {
protected:
	void SetUp() override
	{
		inproc::HubTest::SetUp();
		fake_now = 1000;
	}
	void open(int verbosity = 0)
	{
		std::string err = hubtest::capture([&] { ASSERT_EQ(0, mon.open(verbosity)); }).err;
		ASSERT_EQ(0u, count(err, "<err>")) << err;
	}
	// 'n' passes; what they printed on stderr.
	std::string passes(int n = 1)
	{
		return hubtest::capture([&] {
			       for (int i = 0; i < n; i++)
				       mon.pass();
		       })
			.err;
	}
	void insert(const std::string &cage, const SfpImage &m = SfpImage::sr_module()) { m.insert(hub(), cage); }
	void pull(const std::string &cage) { hub().sim({"sfp", cage, "remove"}); }
	// The link-up bit of link i, the module bits left as they are.
	void up(unsigned i, bool on)
	{
		uint32_t v = hub().get("top", 0x8c);
		hub().set("top", 0x8c, on ? v | (1u << i) : v & ~(1u << i));
	}
	// Every value written to the reset register, in order.
	std::vector<uint32_t> masks()
	{
		std::vector<uint32_t> m;
		for (const std::string &l : hub().journal_lines("top W 0x84 "))
			m.push_back((uint32_t)std::stoul(l.substr(11), nullptr, 16));
		return m;
	}
	// XG1 with a module, up: established after three passes.
	void established()
	{
		insert("XG1");
		open();
		up(1, true);
		std::string e = passes(3);
		ASSERT_EQ(1u, count(e, "Link established on XG1, #:1")) << e;
		ASSERT_EQ(LINK_STATE_LINK_ESTABLISHED, mon.link(1).state);
		hub().clear_journal();
	}
	LinkMonitor mon{kFake};
};

using Masks = std::vector<uint32_t>;

TEST_F(LinkMon, ModuleInsertedThenLinkUp)
{
	open();
	EXPECT_EQ(Masks({0x1f}), masks());
	// No module anywhere: the mask stays 15 and nothing is written.
	EXPECT_EQ("", passes(3));
	EXPECT_EQ(Masks({0x1f}), masks());

	insert("XG1");
	std::string e = passes();
	EXPECT_EQ(green("SFP Presence Detected on link [XG1], #:1") + green("MFG[FINISAR CORP.]") +
			  green("PN [FTLX8571D3BCL]") + green("REV[A]") + green("SN [AQG0V7B]"),
		  e.substr(0, e.find("\x1b[36m")));
	// The first write releases XG1 and the fifth transceiver.
	EXPECT_EQ(Masks({0x1f, 0xd}), masks());

	e = passes();
	EXPECT_EQ(0u, count(e, "Link established")) << e;
	up(1, true);
	e = passes();
	EXPECT_EQ(1u, count(e, green("Link established on XG1, #:1"))) << e;
	EXPECT_EQ(0u, count(e, "Presence")) << e;
	EXPECT_EQ(Masks({0x1f, 0xd}), masks());
}

TEST_F(LinkMon, PresentWithoutLinkCyclesThroughReset)
{
	insert("XG0");
	open();
	std::string e = passes(12);
	EXPECT_EQ(1u, count(e, "SFP Presence Detected")) << e;
	// Found at the second pass, more than 2 s without link, a pass in reset.
	EXPECT_EQ(Masks({0x1f, 0xe, 0xf, 0xe, 0xf, 0xe}), masks());
}

TEST_F(LinkMon, InstabilityAndLossReset)
{
	const struct {
		const char *what;
		bool link_stays_up;
		uint32_t events;
		const char *message;
	} cases[] = {
		{"event counter moved", true, 0x00000300, "Link instability observed on XG1, resetting, #:1"},
		{"up bit cleared", false, 0, "Link lost on XG1, #:1"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		inproc::HubTest::SetUp();
		mon.close();
		established();
		hub().set("top", 0x5c, c.events);
		up(1, c.link_stays_up);
		std::string e = passes();
		EXPECT_EQ(1u, count(e, yellow(c.message))) << e;
		EXPECT_EQ(LINK_STATE_RESET, mon.link(1).state);
		// Held a pass, released when the module is found again.
		passes(2);
		EXPECT_EQ(Masks({0xf, 0xd}), masks());
		EXPECT_EQ(LINK_STATE_WAIT_LINK_UP, mon.link(1).state);
	}
}

TEST_F(LinkMon, ModulePulledFromIdleLinkSeenAfterFourSilentSeconds)
{
	established();
	pull("XG1"); // the link bit stays: an idle link looks the same
	std::string e = passes(4);
	EXPECT_EQ(0u, count(e, "Removed")) << e;
	e = passes();
	EXPECT_EQ(1u, count(e, yellow("SFP Removed on link [XG1], #:1"))) << e;
	EXPECT_EQ(0u, count(e, "RX power")) << e;
	e = passes(2);
	EXPECT_EQ(Masks({0xf}), masks());
	EXPECT_EQ(0u, count(e, "Removed")) << e;
}

// Pulled from a link that drops with it: lost at once, the module missed
// once the link is back waiting for one, and held in reset from then on.
TEST_F(LinkMon, ModulePulledFromActiveLink)
{
	established();
	pull("XG1");
	up(1, false);
	std::string e = passes();
	EXPECT_EQ(1u, count(e, yellow("Link lost on XG1, #:1"))) << e;
	EXPECT_EQ(0u, count(e, "Removed")) << e;
	e = passes(4);
	EXPECT_EQ(1u, count(e, yellow("SFP Removed on link [XG1], #:1"))) << e;
	EXPECT_EQ(Masks({0xf}), masks());
	EXPECT_EQ(LINK_STATE_WAIT_PRESENCE, mon.link(1).state);
}

// A module that answers its presence byte and nothing more is announced
// with empty identity, and the link is still brought up.
TEST_F(LinkMon, UnreadableModuleStillMonitored)
{
	insert("XG0");
	hub().sim({"sfp", "XG0", "silent", "1"});
	open();
	up(0, true);
	std::string e = passes(3);
	EXPECT_EQ(1u, count(e, green("MFG[]") + green("PN []") + green("REV[]") + green("SN []"))) << e;
	EXPECT_EQ(1u, count(e, "Link established on XG0, #:0")) << e;
	EXPECT_EQ(0u, count(e, "SPF")) << e;
}

TEST_F(LinkMon, PacketsKeepAPulledModuleUnnoticed)
{
	established();
	pull("XG1");
	std::string e;
	for (uint32_t n = 1; n <= 8; n++) {
		hub().set("top", 0x104 + 8 * 1, n * 100);
		e += passes();
	}
	EXPECT_EQ(0u, count(e, "Removed")) << e;
	hub().set("top", 0x104 + 8 * 1, 900);
	passes();
	e = passes(5);
	EXPECT_EQ(1u, count(e, "SFP Removed on link [XG1], #:1")) << e;
}

TEST_F(LinkMon, FlagsPresentAtInsertionReportedOnce)
{
	SfpImage m = SfpImage::sr_module();
	m.word(104, 0x0000);	    // no light
	m.bytes(256 + 110, {0x02}); // RX_LOS
	m.word(112, 0x0040);	    // alarm RXPOWER_LOW
	m.word(116, 0x0040);	    // warning RXPOWER_LOW
	insert("XG2", m);
	open();
	std::string e = passes(2);
	EXPECT_EQ(1u, count(e, red("SPF XG2 RXPOWER_LOW (0.00)"))) << e;
	EXPECT_EQ(1u, count(e, yellow("SPF XG2 RXPOWER_LOW (0.00)"))) << e;
	EXPECT_EQ(1u, count(e, green("SPF XG2 RX_LOS    "))) << e;
	EXPECT_LT(e.find("SN [AQG0V7B]"), e.find("SPF XG2")) << e;
	e = passes(3);
	EXPECT_EQ(0u, count(e, "SPF")) << e;
}

TEST_F(LinkMon, RxPowerAtTheBottomOfTheScaleIsZero)
{
	const struct {
		uint16_t raw;
		bool zero;
	} cases[] = {{0, true}, {1, true}, {2, false}, {5000, false}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.raw);
		inproc::HubTest::SetUp();
		mon.close();
		SfpImage m = SfpImage::sr_module();
		m.word(104, c.raw);
		insert("XG3", m);
		open();
		up(3, true);
		std::string e = passes(3);
		ASSERT_EQ(1u, count(e, "Link established on XG3")) << e;
		e = passes(2);
		EXPECT_EQ(c.zero ? 2u : 0u, count(e, yellow("Link XG3 RX power is zero!"))) << e;
	}
}

TEST_F(LinkMon, IdentityBytesShownSafely)
{
	SfpImage m = SfpImage::sr_module();
	m.text(20, 16, "EVIL\x1b[2J\x07");
	insert("XG0", m);
	open();
	std::string e = passes(2);
	EXPECT_EQ(1u, count(e, green("MFG[EVIL?[2J?]"))) << e;
	EXPECT_EQ(0u, count(e, "\x07")) << e;
}

TEST_F(LinkMon, DebugLinesFromVerbosityTwo)
{
	const struct {
		int verbosity;
		size_t debug, info;
	} cases[] = {{-1, 0, 0}, {0, 0, 1}, {2, 8, 1}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.verbosity);
		inproc::HubTest::SetUp();
		mon.close();
		insert("XG0");
		std::string open_err = hubtest::capture([&] { ASSERT_EQ(0, mon.open(c.verbosity)); }).err;
		EXPECT_EQ(c.info * 4, count(open_err, "[VTRL] Open /dev/i2c-")) << open_err;
		std::string e = passes(2);
		EXPECT_EQ(c.debug, count(e, "<dbg> LINK_STATE_")) << e;
		EXPECT_EQ(c.info, count(e, "SFP Presence Detected")) << e;
	}
}

TEST_F(LinkMon, MoreLinksThanNamesTold)
{
	hub().set("top", 0x0c, 0x0606);
	std::string e = hubtest::capture([&] { ASSERT_EQ(0, mon.open(-1)); }).err;
	EXPECT_EQ(1u, count(e, "<warn>")) << e;
	EXPECT_EQ(1u, count(e, "6 10G links")) << e;
	EXPECT_EQ(4u, mon.links());
	passes(2);
	e = passes(2);
	EXPECT_EQ("", e);
}

TEST_F(LinkMon, RunEndsAfterThePassAndSaysSo)
{
	int n = 2;
	std::string e = hubtest::capture([&] { EXPECT_EQ(0, monitor_link_state(0, kFake, &n)); }).err;
	EXPECT_EQ(1u, count(e, "[VTRL] Entering the link monitor loop, Ctrl+C to exit...\n")) << e;
	EXPECT_NE(std::string::npos, e.find("[VTRL] Exited the link monitor loop\n")) << e;
	EXPECT_EQ(1002, fake_now);
}

} // namespace
