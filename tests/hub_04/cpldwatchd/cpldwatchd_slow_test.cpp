// cpldwatchd giving up on faults that keep coming back: six clears about
// five seconds apart, then the seventh sighting ends the channel for good.
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tests/support/hubtest.h"
#include "tests/hub_04/cpldwatchd/watchd_env.h"

namespace {

const size_t npos = std::string::npos;

size_t count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t at = s.find(what); at != npos; at = s.find(what, at + 1))
		n++;
	return n;
}

TEST(CpldwatchdSlow, GivesUpOnTheSeventhFault)
{
	hubtest::Hub hub;
	watchd::Bus bus;
	watchd::Client c(bus);
	// Faults whose cause persists: the CPLD latches them again at once.
	ASSERT_EQ(0, hub.hubsim({"cpldfault", "0x27", "0x40"}).status);  // pwr_ctrl CHAIN 1
	ASSERT_EQ(0, hub.hubsim({"cpldfault", "0x23", "0x800"}).status); // seq_ctrl CHAIN 6
	ASSERT_EQ(0, hub.hubsim({"cpldfault", "0x17", "0x80"}).status);  // som_ctrl 1.8 I/O
	watchd::Proc d({hubtest::bin_dir() + "/cpldwatchd", "-d"},
		       {{"ZERIN_SIM", hub.dir()}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});

	auto &sigs = c.signals(32 + 14, 50);
	ASSERT_EQ(46u, sigs.size()) << d.err();
	std::vector<uint32_t> pwr, seq;
	std::vector<double> pwr_at;
	for (size_t i = 32; i < sigs.size(); i++) {
		if (sigs[i].member == "pwr_ctrl_ch_1_fail_cnt") {
			pwr.push_back(sigs[i].value);
			pwr_at.push_back(sigs[i].at);
		} else if (sigs[i].member == "seq_ctrl_ch_6_fail_cnt") {
			seq.push_back(sigs[i].value);
		} else {
			ADD_FAILURE() << sigs[i].member;
		}
	}
	const std::vector<uint32_t> counts = {1, 2, 3, 4, 5, 6, 7};
	EXPECT_EQ(counts, pwr);
	EXPECT_EQ(counts, seq);
	ASSERT_EQ(7u, pwr_at.size());
	for (int i = 1; i < 6; i++) {
		EXPECT_GT(pwr_at[i] - pwr_at[i - 1], 4.0) << i;
		EXPECT_LT(pwr_at[i] - pwr_at[i - 1], 6.0) << i;
	}
	// Given up at the next sighting after the sixth clear.
	EXPECT_LT(pwr_at[6] - pwr_at[5], 1.0);

	// Nothing more, ever: the bits stay set.
	sleep(6);
	EXPECT_EQ(46u, c.signals(47, 0.2).size());
	d.signal(SIGINT);
	EXPECT_EQ(0, d.wait_exit());
	std::string journal = hub.journal();
	EXPECT_EQ(6u, count(journal, "cpld W 0x27 0x40\n"));
	EXPECT_EQ(6u, count(journal, "cpld W 0x23 0x800\n"));
	EXPECT_EQ(6u, count(journal, "cpld W 0x17 0x80\n"));
	EXPECT_EQ(0x40u, hub.get("cpld", 0x27));

	std::string err = d.err();
	for (const char *label : {"pwr_ctrl(CHAIN 1)", "seq_ctrl(CHAIN 6)", "som_ctrl(1.8 I/O)"}) {
		for (int n = 1; n <= 6; n++)
			EXPECT_EQ(1u, count(err, "<warn> clearing " + std::string(label) + " error (" +
							  std::to_string(n) + ")\n"))
				<< label << n;
		EXPECT_EQ(1u, count(err, "<err> giving up on " + std::string(label) + ", too many failures\n"))
			<< label;
	}
	EXPECT_NE(npos, d.raw_err().find("\x1b[31m<err> giving up on pwr_ctrl(CHAIN 1), too many failures\n\x1b[0m"));
}

} // namespace
