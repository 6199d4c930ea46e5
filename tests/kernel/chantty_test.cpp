// chantty in the harness: the tty drivers it registers, and the console
// bytes it moves through the data register model.
#include "conreg.h"
#include "hk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

extern "C" {
int hk_module_init(void);
void hk_module_exit(void);
}

namespace {

// The data register lies 0x10 into a 0x100-byte window; kSize also serves as a control offset that
// falls outside it.
constexpr u64 kPhys = 0x90000000, kSize = 0x100, kDataOfs = 0x10;
constexpr int kIrq = 50;

// One board for the driver: the node, the platform device and the register model share the window
// at kPhys.
struct Bed {
	// The defaults give a board probe accepts; clearing a vector leaves that property or interrupt
	// out, and reg false leaves out the memory resource.
	struct Options {
		std::vector<u32> num_chains{4};
		std::vector<u32> control_ofs{u32(kDataOfs)};
		bool reg = true;
		std::vector<int> irqs{kIrq};
	};

	explicit Bed(Options o)
	{
		np = hk::of_node("virt-tty");
		hk::of_set_str(np, "compatible", "vtrl,virt-tty");
		if (!o.num_chains.empty())
			hk::of_set(np, "num_chains", o.num_chains);
		if (!o.control_ofs.empty())
			hk::of_set(np, "control_ofs", o.control_ofs);
		std::vector<resource> res;
		if (o.reg)
			res.push_back({kPhys, kPhys + kSize - 1, IORESOURCE_MEM});
		pdev = hk::pdev_new("chantty", np, res, o.irqs);
	}
	// The device is freed before the node it refers to.
	~Bed()
	{
		hk::pdev_free(pdev);
		hk::of_free(np);
	}

	// Declared first, so the register model exists before the constructor creates the device that
	// will map it.
	ConReg reg{kPhys, kSize, kDataOfs};
	device_node *np;
	platform_device *pdev;
};

class ChanttyTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		hk::reset();
		ASSERT_EQ(hk_module_init(), 0);
	}

	// Leftover ttys are closed while their drivers are registered, the bed goes before the module
	// exits, and only then are faults and live objects counted.
	void TearDown() override
	{
		for (auto *t : ttys)
			hk::tty_close(t);
		bed.reset();
		hk_module_exit();
		for (auto &f : hk::faults())
			ADD_FAILURE() << "fault: " << f;
		std::string what;
		EXPECT_TRUE(hk::nothing_live(&what)) << what;
	}

	Bed &probed(Bed::Options o = {})
	{
		bed = std::make_unique<Bed>(o);
		EXPECT_EQ(hk::bind(bed->pdev), 0);
		return *bed;
	}

	// Only a tty actually opened is recorded, so TearDown closes exactly those.
	tty_struct *open(const char *name)
	{
		int err = 0;
		tty_struct *t = hk::tty_open(name, &err);
		EXPECT_EQ(err, 0) << name;
		if (t)
			ttys.push_back(t);
		return t;
	}

	// Dropped from the list first so TearDown does not close it a second time.
	void close(tty_struct *t)
	{
		ttys.erase(std::remove(ttys.begin(), ttys.end(), t), ttys.end());
		hk::tty_close(t);
	}

	std::unique_ptr<Bed> bed;
	std::vector<tty_struct *> ttys;
};

// Four chains of 16 lines give ch0_tty0 through ch3_tty15, one driver per chain named by its
// chain.
TEST_F(ChanttyTest, ProbeRegistersSixteenLinesPerChain)
{
	probed();
	EXPECT_TRUE(hk::log_has("notice: Initialize virtual TTY..."));
	EXPECT_TRUE(hk::log_has("info: IRQ = 50"));
	EXPECT_TRUE(hk::irq_requested(kIrq));
	for (const char *name : {"ch0_tty0", "ch0_tty15", "ch3_tty0", "ch3_tty15"})
		EXPECT_TRUE(hk::tty_exists(name)) << name;
	for (const char *name : {"ch4_tty0", "ch0_tty16"})
		EXPECT_FALSE(hk::tty_exists(name)) << name;

	tty_struct *t = open("ch2_tty7");
	ASSERT_NE(t, nullptr);
	tty_driver *d = t->driver;
	EXPECT_STREQ(d->driver_name, "chantty");
	EXPECT_STREQ(d->name, "ch2_tty");
	EXPECT_EQ(d->num, 16u);
	EXPECT_EQ(d->flags, unsigned(TTY_DRIVER_RESET_TERMIOS | TTY_DRIVER_REAL_RAW));
	EXPECT_EQ(d->type, TTY_DRIVER_TYPE_SERIAL);
	EXPECT_EQ(d->subtype, SERIAL_TYPE_NORMAL);
	EXPECT_EQ(memcmp(&d->init_termios, &tty_std_termios, sizeof(ktermios)), 0);
	EXPECT_EQ(d->ops->write_room(t), 32);
	EXPECT_EQ(t->port, d->ports[7]);

	close(t);
	hk::unbind(bed->pdev);
	EXPECT_TRUE(hk::log_has("notice: Cleanup virtual TTY..."));
	EXPECT_FALSE(hk::tty_exists("ch0_tty0"));
	EXPECT_FALSE(hk::irq_requested(kIrq));
}

TEST_F(ChanttyTest, NoChainsIsAValidBoard)
{
	// With zero chains the interrupt still reads the register: once for the byte and once more
	// finding nothing, hence two reads.
	Bed &b = probed({{0}});
	EXPECT_FALSE(hk::tty_exists("ch0_tty0"));
	b.reg.rx(0, 0, 'x');
	hk::irq_raise(kIrq);
	EXPECT_EQ(b.reg.reads, 2u);
}

// ret 0 checks only that the result is negative; a null message skips the log check; arm sets a
// harness failure after the bed exists.
struct ProbeFailure {
	const char *name;
	std::function<void(Bed::Options &)> options;
	std::function<void()> arm;
	int ret;
	const char *message;
};
// Lets the framework print a case by its name.
void PrintTo(const ProbeFailure &c, std::ostream *os) { *os << c.name; }

class ChanttyProbeFailure : public ChanttyTest, public ::testing::WithParamInterface<ProbeFailure> {};

// Whatever probe gets before failing must be given back: no tty lines and nothing left live.
TEST_P(ChanttyProbeFailure, UnwindsEverythingItAcquired)
{
	const ProbeFailure &c = GetParam();
	Bed::Options o;
	if (c.options)
		c.options(o);
	bed = std::make_unique<Bed>(o);
	if (c.arm)
		c.arm();
	int ret = hk::bind(bed->pdev);
	EXPECT_LT(ret, 0);
	if (c.ret) {
		EXPECT_EQ(ret, c.ret);
	}
	if (c.message) {
		EXPECT_TRUE(hk::log_has(c.message)) << c.message;
	}
	EXPECT_FALSE(hk::tty_exists("ch0_tty0"));
	std::string what;
	EXPECT_TRUE(hk::nothing_live(&what)) << what;
}

// Nine chains are refused where four and zero pass; a control offset of 0x100 equals the window
// size and lies past its end.
INSTANTIATE_TEST_SUITE_P(
	Cases, ChanttyProbeFailure,
	::testing::Values(
		ProbeFailure{"NineChains", [](Bed::Options &o) { o.num_chains = {9}; }, nullptr, -EINVAL,
			     "err: Error extracting number of chains"},
		ProbeFailure{"NoChainCount", [](Bed::Options &o) { o.num_chains.clear(); }, nullptr, -EINVAL,
			     "err: Error extracting number of chains"},
		ProbeFailure{"NoRegisters", [](Bed::Options &o) { o.reg = false; }, nullptr, -EINVAL,
			     "err: Error extracting register space"},
		ProbeFailure{"NoInterrupt", [](Bed::Options &o) { o.irqs.clear(); }, nullptr, -ENXIO,
			     "err: Error extracting interrupts"},
		ProbeFailure{"Unmappable", nullptr, [] { hk_fail_at(HK_IOREMAP, 0); }, 0,
			     "err: Failed to map the register space!"},
		ProbeFailure{"NoControlOfs", [](Bed::Options &o) { o.control_ofs.clear(); }, nullptr, 0,
			     "err: Failed to extract control addr offset!"},
		ProbeFailure{"ControlOfsOutside", [](Bed::Options &o) { o.control_ofs = {u32(kSize)}; }, nullptr, 0,
			     "err: Failed to extract control addr offset!"},
		ProbeFailure{"ThirdDriverAllocation", nullptr, [] { hk_fail_at(HK_TTY_ALLOC, 2); }, 0, nullptr},
		ProbeFailure{"SecondDriverRegistration", nullptr, [] { hk_fail_at(HK_TTY_REGISTER, 1); }, 0,
			     "err: Failed to register tty driver"},
		ProbeFailure{"InterruptZero", [](Bed::Options &o) { o.irqs = {0}; }, nullptr, 0,
			     "err: Failed to map IRQ"},
		ProbeFailure{"InterruptRefused", nullptr, [] { hk_fail_at(HK_IRQ, 0); }, 0, "err: Failed to map IRQ"}),
	[](const ::testing::TestParamInfo<ProbeFailure> &i) { return std::string(i.param.name); });

// The word read is bit 31 for a byte present, chain in bits 16..23, node in bits 8..15 and the
// byte in bits 0..7.
struct RouteCase {
	const char *name;
	u32 word;
	const char *open_tty; // null: nothing open
	bool delivered;
};
void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

class ChanttyReceive : public ChanttyTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ChanttyReceive, RoutesByChainAndNode)
{
	const RouteCase &c = GetParam();
	Bed &b = probed();
	tty_struct *t = c.open_tty ? open(c.open_tty) : nullptr;
	// A second open line checks that a byte reaches no port but its own.
	tty_struct *other = open("ch1_tty3");
	b.reg.words.push_back(c.word);
	EXPECT_EQ(hk::irq_raise(kIrq), IRQ_HANDLED);
	if (t) {
		EXPECT_EQ(hk::tty_received(t), c.delivered ? "A" : "");
	}
	EXPECT_EQ(hk::tty_received(other), "");
}

// 0x80020341 is chain 2, node 3, 'A'; 0x80050041 names chain 5 of 4, 0x80021041 node 16, and
// 0x40020341 lacks bit 31.
INSTANTIATE_TEST_SUITE_P(Cases, ChanttyReceive,
			 ::testing::Values(RouteCase{"OpenPort", 0x80020341, "ch2_tty3", true},
					   RouteCase{"ClosedPort", 0x80020341, "ch2_tty4", false},
					   RouteCase{"NobodyOpen", 0x80020341, nullptr, false},
					   RouteCase{"ChainBeyondCount", 0x80050041, "ch0_tty0", false},
					   RouteCase{"NodeAbove15", 0x80021041, "ch2_tty0", false},
					   RouteCase{"NoByte", 0x40020341, "ch2_tty3", false}),
			 [](const ::testing::TestParamInfo<RouteCase> &i) { return std::string(i.param.name); });

TEST_F(ChanttyTest, TheInterruptDrainsTheRegisterInOrder)
{
	Bed &b = probed();
	tty_struct *t = open("ch3_tty15");
	tty_struct *u = open("ch0_tty0");
	for (char ch : std::string("hello"))
		b.reg.rx(3, 15, ch);
	b.reg.rx(0, 0, '!');
	hk::irq_raise(kIrq);
	EXPECT_EQ(hk::tty_received(t), "hello");
	EXPECT_EQ(hk::tty_received(u), "!");
	// Six bytes delivered plus the read that found none make seven reads.
	EXPECT_EQ(b.reg.reads, 7u); // six bytes and the read that found none
}

TEST_F(ChanttyTest, TheInterruptStopsAfter512Reads)
{
	Bed &b = probed();
	open("ch1_tty1");
	// Static so the pointer stays valid for the model; it is cleared before the bed goes away.
	static const u32 always = 0x80010141;
	b.reg.stuck = &always;
	EXPECT_EQ(hk::irq_raise(kIrq), IRQ_HANDLED);
	EXPECT_EQ(b.reg.reads, 512u);
	b.reg.stuck = nullptr;
}

TEST_F(ChanttyTest, WritingSendsOneWordPerByte)
{
	Bed &b = probed();
	tty_struct *t = open("ch1_tty4");
	EXPECT_EQ(hk::tty_write(t, "ab"), 2);
	// One word per byte, 0x00010461 being chain 1, node 4, 'a', and one read per byte sent.
	EXPECT_EQ(b.reg.written, (std::vector<u32>{0x00010461, 0x00010462}));
	EXPECT_EQ(b.reg.reads, 2u);
}

struct ReadyCase {
	const char *name;
	std::vector<u32> words;
	int sent;
};
void PrintTo(const ReadyCase &c, std::ostream *os) { *os << c.name; }

class ChanttyTransmitReady : public ChanttyTest, public ::testing::WithParamInterface<ReadyCase> {};

// A byte goes out only on a read with bit 30; the writer is woken to retry.
TEST_P(ChanttyTransmitReady, StopsAtTheFirstReadWithoutBit30)
{
	const ReadyCase &c = GetParam();
	Bed &b = probed();
	tty_struct *t = open("ch1_tty4");
	b.reg.words.assign(c.words.begin(), c.words.end());
	EXPECT_EQ(hk::tty_write(t, "abc"), c.sent);
	EXPECT_EQ(b.reg.written.size(), size_t(c.sent));
	for (int i = 0; i < c.sent; i++)
		EXPECT_EQ(b.reg.written[i], 0x00010400u | u8('a' + i));
	hk::run_timers();
	// A short write arms a timer that wakes the writer once; a full write arms none.
	EXPECT_EQ(t->port->hk_wakeups, c.sent < 3 ? 1u : 0u);
}

// An empty list leaves the model ready on every read; 0x80010441 carries a byte but not bit 30, so
// sending stops there.
INSTANTIATE_TEST_SUITE_P(Cases, ChanttyTransmitReady,
			 ::testing::Values(ReadyCase{"AllReady", {}, 3}, ReadyCase{"BusyAtOnce", {0x00000000}, 0},
					   ReadyCase{"BusyAfterOne", {0x40000000, 0x00000000}, 1},
					   ReadyCase{"ByteWithoutReady", {0x40000000, 0x80010441}, 1},
					   ReadyCase{"ByteAndReady", {0xc0010441, 0xc0010442}, 3}),
			 [](const ::testing::TestParamInfo<ReadyCase> &i) { return std::string(i.param.name); });

TEST_F(ChanttyTest, AWriteDeliversTheBytesItReads)
{
	Bed &b = probed();
	tty_struct *t = open("ch1_tty4");
	tty_struct *u = open("ch2_tty0");
	// The first word is ready and carries 'x', the second only 'y'; one byte is sent, yet both
	// bytes read go to ch2_tty0.
	b.reg.words = {0xc0020078, 0x80020079};
	EXPECT_EQ(hk::tty_write(t, "ab"), 1);
	EXPECT_EQ(hk::tty_received(u), "xy");
}

TEST_F(ChanttyTest, OpenCountsDecideDelivery)
{
	Bed &b = probed();
	tty_struct *first = open("ch0_tty2");
	tty_struct *second = open("ch0_tty2");
	close(first);
	b.reg.rx(0, 2, 'a');
	hk::irq_raise(kIrq);
	EXPECT_EQ(hk::tty_received(second), "a");

	// a hangup closes once more than the files opened: the count stays at 0
	tty_port *port = second->port;
	// Closing through the driver and then the file closes once more than opened; 'b' is then not
	// pushed, and a reopen still receives.
	second->driver->ops->close(second, nullptr);
	close(second);
	b.reg.rx(0, 2, 'b');
	hk::irq_raise(kIrq);
	EXPECT_EQ(port->hk_pushed, 1u);

	tty_struct *again = open("ch0_tty2");
	b.reg.rx(0, 2, 'c');
	hk::irq_raise(kIrq);
	EXPECT_EQ(hk::tty_received(again), "ac");
}

} // namespace
