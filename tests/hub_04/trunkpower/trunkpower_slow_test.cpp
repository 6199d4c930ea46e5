// trunkpower off end to end, with the program's own five-second wait.
#include <gtest/gtest.h>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

const std::string kBin = hubtest::bin_dir() + "/trunkpower";

std::string repeat(const std::string &s, int n)
{
	std::string r;
	while (n--)
		r += s;
	return r;
}

// The program's own five seconds.
TEST(TrunkpowerSlow, OffEndToEnd)
{
	Hub hub;
	hub.sim({"nodes", "1", "2"});
	double t0 = hubtest::now();
	auto r = hub.run({kBin, "off", "1"});
	EXPECT_GE(hubtest::now() - t0, 5.0);
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("version: 1.00\n64\nreturn: 0\n", r.out);
	EXPECT_EQ(repeat("top W 0xa0 0x1000000\n", 8) + "top W 0xa0 0x100\n" + "cpld W 0x6 0x0\ncpld W 0x5 0x40\n",
		  hub.journal());
	EXPECT_EQ("presence: 8fbf\n", hub.run({"presencectl"}).out);
}

} // namespace
