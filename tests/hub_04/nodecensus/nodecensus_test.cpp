// nodecensus: the count in-process with a pause of the test's, the program
// end to end against the chain model.
#include <gtest/gtest.h>

#include "hub_04/nodecensus/nodecensus.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

void no_pause(unsigned) {}

class Census : public inproc::HubTest {};

struct CountCase {
	unsigned chain, nodes;
	uint32_t before; // CHAIN_CTRL as the census finds it
	int count;
	const char *ping; // the journalled write
};

TEST_F(Census, CountsTheCounterAdvanceModulo256)
{
	const CountCase cases[] = {
		{1, 3, 0x00000000, 3, "top W 0xa0 0x1000000\n"},
		{6, 2, 0x00100000, 2, "top W 0xa0 0x20000000\n"},
		// The counter wraps: 0xfe to 0x02 is four nodes.
		{3, 4, 0x00fe0000, 4, "top W 0xa0 0x4000000\n"},
		{2, 0, 0x00fe0000, 0, "top W 0xa0 0x2000000\n"},
		{4, 255, 0x00010000, 255, "top W 0xa0 0x8000000\n"},
	};
	for (const CountCase &c : cases) {
		SCOPED_TRACE(c.chain);
		shared().reset();
		hub().sim({"nodes", std::to_string(c.chain), std::to_string(c.nodes)});
		hub().set("top", 0xa0, c.before);
		EXPECT_EQ(c.count, countChainNodes(c.chain, no_pause));
		EXPECT_EQ(c.ping, hub().journal());
	}
}

TEST_F(Census, OnlyThePingedChainAnswers)
{
	hub().sim({"nodes", "1", "5"});
	EXPECT_EQ(0, countChainNodes(2, no_pause));
	EXPECT_EQ(5, countChainNodes(1, no_pause));
}

TEST_F(Census, RunPrintsTheCountAndReturnsIt)
{
	hub().sim({"nodes", "5", "7"});
	int ret = 0;
	nodecensus_options o;
	o.chain = 5;
	auto c = hubtest::capture([&] { ret = nodecensus_run(o, no_pause); });
	EXPECT_EQ(7, ret);
	EXPECT_EQ("# of Nodes: 7:\n", c.out);
	EXPECT_EQ("", c.err);
}

const std::string kBin = hubtest::bin_dir() + "/nodecensus";

TEST(NodecensusCli, CountsTheNodesThatAnswerWithinTheSecond)
{
	hubtest::Hub hub;
	hub.sim({"nodes", "2", "4"});
	// 300 ms between answers: three of the four come within the second.
	hub.sim({"nodes", "delay", "300"});
	auto r = hub.run({kBin, "2"});
	EXPECT_EQ(3, r.status);
	EXPECT_EQ("version: 0.03\n# of Nodes: 3:\n", r.out);
	EXPECT_EQ("", r.err);
	EXPECT_EQ("top W 0xa0 0x2000000\n", hub.journal());
}

TEST(NodecensusCli, WithoutAValidChainPrintsTheUsage)
{
	hubtest::Hub hub;
	for (auto args : std::vector<std::vector<std::string>>{{}, {"0"}, {"7"}, {"x"}, {"1x"}, {"-1"}, {" 1"}}) {
		args.insert(args.begin(), kBin);
		auto r = hub.run(args);
		EXPECT_EQ(0, r.status);
		EXPECT_EQ("version: 0.03\nusage: nodecensus valid-chain-number\n", r.out);
		EXPECT_EQ("", r.err);
	}
	EXPECT_EQ("", hub.journal());
}

TEST(NodecensusCli, AWindowThatCannotBeMappedIsAnError)
{
	hubtest::Hub hub;
	// The top window's device gone from the platform tree.
	for (int n = 0; n < 16; n++) {
		std::string name = hub.dir() + "/root/sys/class/uio/uio" + std::to_string(n) + "/name";
		if (hubtest::read_file(name) == "uio_zerinhub04_top\n")
			hubtest::write_file(name, "gone\n");
	}
	auto r = hub.run({kBin, "1"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ("version: 0.03\n", r.out);
	EXPECT_EQ("<err> cannot map uio_zerinhub04_top\n", hubtest::strip_colour(r.err));
}

} // namespace
