// fabeth in the harness: probe and remove, the transmit and receive rings
// against the AXI DMA model, the frame header, learning and /sys/fabeth.
#include "fabeth_bed.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Locally administered addresses (first octet 0x02). The low three octets of kOwn, aa bb cc, are
// what the first three header bytes of every transmitted frame carry.
const Mac kOwn = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
const Mac kPeer = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};
const Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

class FabethTest : public ::testing::Test {
protected:
	// Starts each test from a fresh harness with the module loaded. The route-table bound is saved
	// here because TheRouteTableIsBounded lowers it and TearDown puts it back.
	void SetUp() override
	{
		hk::reset();
		ASSERT_EQ(hk_module_init(), 0);
		max_routes_ = *static_cast<unsigned int *>(hk_param_max_routes);
	}

	// The bed is destroyed before the module exits, then the saved bound is restored. Every fault
	// the models recorded through hk_fault becomes a failure here. The nothing_live check fails
	// the test if any skb, mapping, allocation or other object is still alive.
	void TearDown() override
	{
		bed.reset();
		hk_module_exit();
		*static_cast<unsigned int *>(hk_param_max_routes) = max_routes_;
		for (auto &f : hk::faults())
			ADD_FAILURE() << "fault: " << f;
		std::string what;
		EXPECT_TRUE(hk::nothing_live(&what)) << what;
	}

	// Replaces any bed from an earlier call, so a test works on at most one bed through this
	// fixture.
	FabethBed &make(FabethBed::Options o = {})
	{
		bed = std::make_unique<FabethBed>(o);
		return *bed;
	}

	// Probed and opened with kOwn, link up.
	FabethBed &opened()
	{
		// EXPECT rather than ASSERT, because a fatal assertion cannot return the reference. A null
		// dev records a failure and the test goes on.
		make();
		dev = bed->up(kOwn);
		EXPECT_NE(dev, nullptr);
		return *bed;
	}

	// The 18-byte header of the nth frame the core read.
	Bytes sent_header(size_t n) const
	{
		// at() throws if the core has read fewer than n+1 frames.
		const Bytes &s = bed->dma.sent.at(n);
		return Bytes(s.begin(), s.begin() + FABETH_HDR_LEN);
	}

	// Owned by the fixture so TearDown can destroy it before hk_module_exit.
	std::unique_ptr<FabethBed> bed;
	// Set only by opened() or by tests that assign it themselves.
	net_device *dev = nullptr;
	// Holds the value of hk_param_max_routes saved in SetUp.
	unsigned int max_routes_ = 0;
};

// After probe the interface is registered but has no carrier. Both interrupts are requested, and
// both channels were reset and left halted until open.
TEST_F(FabethTest, ProbeRegistersAnInterfaceWithTheMakersPrefix)
{
	FabethBed &b = make();
	ASSERT_EQ(b.probe(), 0);
	net_device *n = b.ndev();
	ASSERT_NE(n, nullptr);
	EXPECT_TRUE(n->hk_registered);
	EXPECT_FALSE(n->hk_carrier);
	EXPECT_EQ(n->needed_headroom, FABETH_HDR_LEN);
	EXPECT_EQ(n->features, NETIF_F_GSO | NETIF_F_GRO);
	EXPECT_EQ(n->addr_assign_type, NET_ADDR_RANDOM);
	EXPECT_EQ(n->dev_addr, b.priv()->mac);
	// Octets 0-2 come out as 02 56 54 while the rest of dev_addr is random, and eth_validate_addr
	// accepts the result.
	EXPECT_EQ(n->dev_addr[0], 0x02);
	EXPECT_EQ(n->dev_addr[1], 0x56);
	EXPECT_EQ(n->dev_addr[2], 0x54);
	EXPECT_EQ(eth_validate_addr(n), 0);
	EXPECT_EQ(n->phydev->interface, PHY_INTERFACE_MODE_SGMII);
	EXPECT_TRUE(hk::irq_requested(FabethBed::kMm2sIrq));
	EXPECT_TRUE(hk::irq_requested(FabethBed::kS2mmIrq));
	// The model counts each control write carrying the reset bit, so at least two resets were
	// requested.
	EXPECT_GE(b.dma.resets, 2u);
	EXPECT_TRUE(b.dma.halted(AxiDma::MM2S) && b.dma.halted(AxiDma::S2MM));
	for (const char *line : {"notice: Initialize ethernet...", "info: MM2S IRQ = 40", "info: S2MM IRQ = 41",
				 "notice: Ethernet ready!"})
		EXPECT_TRUE(hk::log_has(line)) << line;

	// The attributes are listed in this order, and each is read-only and reads zero before any
	// frame has arrived.
	EXPECT_EQ(hk::sysfs_attrs("fabeth"), (std::vector<std::string>{"last_local_tag", "last_gateway_addr",
								       "last_gateway_tag", "last_gateway_ep"}));
	for (auto &a : hk::sysfs_attrs("fabeth")) {
		EXPECT_EQ(hk::sysfs_mode("fabeth", a.c_str()), 0444);
		EXPECT_EQ(hk::sysfs_read("fabeth", a.c_str()), "0x00000000\n");
	}

	// Unbinding runs remove, which must drop the sysfs directory and free the interrupts.
	hk::unbind(b.pdev);
	EXPECT_TRUE(hk::log_has("notice: Cleanup device..."));
	EXPECT_FALSE(hk::sysfs_dir("fabeth"));
	EXPECT_FALSE(hk::irq_requested(FabethBed::kMm2sIrq));
}

// options changes the bed's options before the bed is built; arm acts on the built bed just before
// probe; messages must all appear in the log.
struct ProbeFailure {
	const char *name;
	std::function<void(FabethBed::Options &)> options;
	std::function<void(FabethBed &)> arm;
	std::vector<const char *> messages;
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const ProbeFailure &c, std::ostream *os) { *os << c.name; }

class FabethProbeFailure : public FabethTest, public ::testing::WithParamInterface<ProbeFailure> {};

// Every failure leaves nothing behind: TearDown checks that no object lives.
TEST_P(FabethProbeFailure, UnwindsEverythingItAcquired)
{
	const ProbeFailure &c = GetParam();
	FabethBed::Options o;
	if (c.options)
		c.options(o);
	FabethBed &b = make(o);
	if (c.arm)
		c.arm(b);
	// Any failing step must make probe return a negative error and leave no netdev, no binding and
	// no sysfs node.
	EXPECT_LT(b.probe(), 0);
	EXPECT_FALSE(hk::bound(b.pdev));
	EXPECT_EQ(hk::netdev(), nullptr);
	EXPECT_FALSE(hk::sysfs_dir("fabeth"));
	for (const char *m : c.messages)
		EXPECT_TRUE(hk::log_has(m)) << m;
	std::string what;
	EXPECT_TRUE(hk::nothing_live(&what)) << what;
}

// The summary line that follows each DMA setup failure, printed after the more specific line where
// there is one.
const char *const kAxi = "err: Failed to setup AXI DMA engine!";

// hk_fail_at(site, n) makes the nth call at that site fail, counting from zero. TxRing and RxRing
// therefore fail the first and second coherent allocation. For ResetNeverEnds, reset_reads of -1
// never passes the reset_left > 0 test in AxiDma::read, so the reset bit stays set and the driver
// gives up. NoFixedLink and FixedLinkRefused both end in the same message, one from a missing node
// and one from a refused call.
INSTANTIATE_TEST_SUITE_P(
	Cases, FabethProbeFailure,
	::testing::Values(
		ProbeFailure{"NoNetdev",
			     nullptr,
			     [](FabethBed &) { hk_fail_at(HK_NETDEV_ALLOC, 0); },
			     {"err: Failed to setup network device!"}},
		ProbeFailure{"NoRegisters", [](FabethBed::Options &o) { o.dma_reg = false; }, nullptr, {kAxi}},
		ProbeFailure{"RegistersUnmappable", nullptr, [](FabethBed &) { hk_fail_at(HK_IOREMAP, 0); }, {kAxi}},
		ProbeFailure{"DmaMask",
			     nullptr,
			     [](FabethBed &) { hk_fail_at(HK_DMA_MASK, 0); },
			     {"err: Failed to dma_set_coherent_mask()!", kAxi}},
		ProbeFailure{"TxRing",
			     nullptr,
			     [](FabethBed &) { hk_fail_at(HK_DMA_COHERENT, 0); },
			     {"err: Failed to dma_zalloc_coherent()!", kAxi}},
		ProbeFailure{"RxRing",
			     nullptr,
			     [](FabethBed &) { hk_fail_at(HK_DMA_COHERENT, 1); },
			     {"err: Failed to dma_zalloc_coherent()!", kAxi}},
		ProbeFailure{"CoreAbsent", nullptr, [](FabethBed &b) { b.dma.present = false; }, {kAxi}},
		ProbeFailure{"ResetNeverEnds", nullptr, [](FabethBed &b) { b.dma.reset_reads = -1; }, {kAxi}},
		ProbeFailure{"Register",
			     nullptr,
			     [](FabethBed &) { hk_fail_at(HK_NETDEV_REGISTER, 0); },
			     {"err: Failed to register net device"}},
		ProbeFailure{"NoFixedLink",
			     [](FabethBed::Options &o) { o.fixed_link = false; },
			     nullptr,
			     {"err: broken fixed-link specification"}},
		ProbeFailure{"FixedLinkRefused",
			     nullptr,
			     [](FabethBed &) { hk_fail_at(HK_FIXED_LINK, 0); },
			     {"err: broken fixed-link specification"}}),
	[](const ::testing::TestParamInfo<ProbeFailure> &i) { return std::string(i.param.name); });

// The first interrupt request (MM2S) fails. Probe still succeeds, S2MM keeps its interrupt, and
// mm2s_irq stays 0.
TEST_F(FabethTest, AFailedInterruptRequestLeavesThatChannelWithout)
{
	FabethBed &b = make();
	hk_fail_at(HK_IRQ, 0);
	ASSERT_EQ(b.probe(), 0);
	EXPECT_TRUE(hk::log_has("err: Failed to map IRQ for MM2S"));
	EXPECT_FALSE(hk::irq_requested(FabethBed::kMm2sIrq));
	EXPECT_TRUE(hk::irq_requested(FabethBed::kS2mmIrq));
	EXPECT_EQ(b.priv()->mm2s_irq, 0u);
}

// Opening arms every receive buffer, one S2MM tail write each, so the live skbs equal the receive
// ring size while the whole transmit ring is free.
TEST_F(FabethTest, OpenStartsBothChannelsAndArmsEveryReceiveBuffer)
{
	FabethBed &b = opened();
	EXPECT_TRUE(hk::log_has("info: Starting eth0..."));
	EXPECT_TRUE(hk::log_has("notice: HWADDR 02:00:00:aa:bb:cc"));
	EXPECT_FALSE(b.dma.halted(AxiDma::MM2S));
	EXPECT_FALSE(b.dma.halted(AxiDma::S2MM));
	EXPECT_EQ(b.dma.tail_writes[AxiDma::S2MM], size_t(FABETH_RX_RING));
	EXPECT_EQ(hk::live().skbs, FABETH_RX_RING);
	EXPECT_EQ(b.priv()->tx_free, u64(FABETH_TX_RING));
	// The key packs the address with octet 0 lowest: 02 00 00 aa bb cc gives 0xccbbaa000002.
	EXPECT_EQ(b.priv()->mac_key, 0xccbbaa000002ULL);
	EXPECT_TRUE(dev->hk_queue_on);
	EXPECT_TRUE(dev->hk_carrier);
}

// bytes3to7 is what header bytes 3-7 must hold for dst. logged is the route-lookup line expected
// in the log; null means no lookup line may appear at all.
struct HeaderCase {
	const char *name;
	Mac dst;
	bool learn_first;
	Bytes bytes3to7;
	const char *logged;
};
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class FabethHeader : public FabethTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FabethHeader, AddressesTheFrame)
{
	const HeaderCase &c = GetParam();
	FabethBed &b = opened();
	// Delivering a frame whose source is c.dst teaches the driver a route to c.dst before the
	// transmit.
	if (c.learn_first) {
		// learned from a header with src_addr 11 22 33, gateway tag 5, local tag 7
		b.deliver(pl_header(0x332211, 0x12, 0, 0, 0x05, 0x07, 60), eth_frame(kOwn, c.dst, 60));
		ASSERT_EQ(hk::rx_take().size(), 1u);
	}
	// Clears the log so that only lines from the transmit below are checked.
	hk::log_clear();
	ASSERT_EQ(b.xmit(eth_frame(c.dst, kOwn, 60)), NETDEV_TX_OK);
	b.dma.run();
	ASSERT_EQ(b.dma.sent.size(), 1u);
	Bytes h = sent_header(0);
	// Header layout: bytes 0-2 are the low octets of the own address, 3-7 are route bytes, 8-15
	// are zero, and 16-17 hold the frame length, low byte first.
	EXPECT_EQ(Bytes(h.begin(), h.begin() + 3), (Bytes{0xaa, 0xbb, 0xcc}));
	EXPECT_EQ(Bytes(h.begin() + 3, h.begin() + 8), c.bytes3to7);
	EXPECT_EQ(Bytes(h.begin() + 8, h.begin() + 16), Bytes(8, 0));
	EXPECT_EQ(h[16] | h[17] << 8, 60);
	if (c.logged) {
		EXPECT_TRUE(hk::log_has(c.logged)) << c.logged;
	} else {
		EXPECT_FALSE(hk::log_has("vtrl_lookup_route"));
	}
}

// A broadcast, a multicast or an unknown foreign destination all get ff in bytes 3-7. A learned
// route gives local tag 7, gateway address 0x332211 low byte first (11 22 33), then gateway tag 5.
// An unknown destination sharing the own prefix 02 00 00 gives ff, then its own low octets dd ee
// ff, then 00, and logs the failed lookup.
INSTANTIATE_TEST_SUITE_P(
	Cases, FabethHeader,
	::testing::Values(
		HeaderCase{"Broadcast", kBroadcast, false, {0xff, 0xff, 0xff, 0xff, 0xff}, nullptr},
		HeaderCase{"Multicast",
			   {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01},
			   false,
			   {0xff, 0xff, 0xff, 0xff, 0xff},
			   nullptr},
		HeaderCase{
			"Learned", {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}, true, {0x07, 0x11, 0x22, 0x33, 0x05}, nullptr},
		HeaderCase{"UnknownOwnPrefix",
			   {0x02, 0x00, 0x00, 0xdd, 0xee, 0xff},
			   false,
			   {0xff, 0xdd, 0xee, 0xff, 0x00},
			   "info: MM2S vtrl_lookup_route unknown 020000ddeeff -> ?"},
		HeaderCase{"UnknownForeignPrefix",
			   {0x0a, 0x00, 0x00, 0xdd, 0xee, 0xff},
			   false,
			   {0xff, 0xff, 0xff, 0xff, 0xff},
			   nullptr}),
	[](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

TEST_F(FabethTest, ASixtyByteFrameIsSentAsEightyBytes)
{
	FabethBed &b = opened();
	// The fourth argument is a fill byte, so the payload can be told apart in the bytes the core
	// read.
	Bytes frame = eth_frame(kPeer, kOwn, 60, 0x3c);
	b.xmit(frame);
	b.dma.run();
	ASSERT_EQ(b.dma.sent.size(), 1u);
	// 18 header bytes plus 60 frame bytes make 78, rounded up to whole 16-byte beats: 80.
	EXPECT_EQ(b.dma.sent[0].size(), 80u);
	// The descriptor's control word holds the 80-byte length with the start-of-frame (bit 27) and
	// end-of-frame (bit 26) flags, one descriptor per frame.
	EXPECT_EQ(b.dma.sent_control[0], 80u | 1u << 27 | 1u << 26);
	EXPECT_EQ(Bytes(b.dma.sent[0].begin() + 18, b.dma.sent[0].begin() + 78), frame);
	EXPECT_EQ(dev->stats.tx_packets, 1u);
	// The byte count is the frame's 60 bytes, not the 80 the core read.
	EXPECT_EQ(dev->stats.tx_bytes, 60u);
}

// headroom and tailroom size the skb around the frame. cloned marks the header as shared and
// fragmented splits the frame into linear and paged parts. in_place says whether the driver may
// send without allocating a copy.
struct PlacementCase {
	const char *name;
	unsigned int headroom, tailroom;
	bool cloned, fragmented, in_place;
};
void PrintTo(const PlacementCase &c, std::ostream *os) { *os << c.name; }

class FabethPlacement : public FabethTest, public ::testing::WithParamInterface<PlacementCase> {};

// The device reads the header and whole 16-byte beats straight from the
// buffer only when all of that lies inside it; otherwise from a copy.
TEST_P(FabethPlacement, SendsInPlaceOnlyWhenTheDeviceMayReadTheBuffer)
{
	const PlacementCase &c = GetParam();
	FabethBed &b = opened();
	Bytes frame = eth_frame(kPeer, kOwn, 60, 0x77);
	// Initialized only on the first case run. Every case builds frame from the same arguments, so
	// the one tail fits all of them. Being static, the memory the fragment points at stays valid.
	static Bytes tail(frame.begin() + 40, frame.end());
	sk_buff *skb =
		hk::skb_new(c.fragmented ? Bytes(frame.begin(), frame.begin() + 40) : frame, c.headroom, c.tailroom);
	if (c.fragmented) {
		// 40 bytes stay linear and 20 go in one page fragment; data_len counts the paged bytes and
		// len the whole 60.
		skb->frags[0] = {tail.data(), unsigned(tail.size())};
		skb->nr_frags = 1;
		skb->data_len = tail.size();
		skb->len += tail.size();
	}
	skb->hk_header_cloned = c.cloned;
	long allocs = hk::skb_allocs();
	EXPECT_EQ(hk::dev_xmit(dev, skb), NETDEV_TX_OK);
	// An unchanged allocation count is how the test sees that the frame was sent in place.
	EXPECT_EQ(hk::skb_allocs() == allocs, c.in_place);
	b.dma.run();
	ASSERT_EQ(b.dma.sent.size(), 1u);
	EXPECT_EQ(Bytes(b.dma.sent[0].begin() + 18, b.dma.sent[0].begin() + 78), frame);
	// Byte 16 is the low byte of the 60-byte length, whichever path the frame took.
	EXPECT_EQ(b.dma.sent[0][16], 60);
}

// In place needs at least 18 bytes of headroom for the header, and enough tailroom to round 78 up
// to 80. With 2 bytes of tailroom it fits exactly; with 1 the last beat would run past the buffer.
// A shared header or a fragment always forces a copy.
INSTANTIATE_TEST_SUITE_P(Cases, FabethPlacement,
			 ::testing::Values(PlacementCase{"Offset34", 34, 16, false, false, true},
					   PlacementCase{"Offset18", 18, 16, false, false, true},
					   PlacementCase{"Offset16", 16, 16, false, false, false},
					   PlacementCase{"Offset2", 2, 16, false, false, false},
					   PlacementCase{"RoundingFitsExactly", 34, 2, false, false, true},
					   PlacementCase{"RoundingPastTheEnd", 34, 1, false, false, false},
					   PlacementCase{"HeaderShared", 34, 16, true, false, false},
					   PlacementCase{"Fragments", 34, 16, false, true, false}),
			 [](const ::testing::TestParamInfo<PlacementCase> &i) { return std::string(i.param.name); });

// arm sets up a failure before the send. len and headroom shape the frame, and message must be
// logged.
struct TxDropCase {
	const char *name;
	std::function<void()> arm;
	unsigned int len, headroom;
	const char *message;
};
void PrintTo(const TxDropCase &c, std::ostream *os) { *os << c.name; }

class FabethTxDrop : public FabethTest, public ::testing::WithParamInterface<TxDropCase> {};

TEST_P(FabethTxDrop, DropsCountsAndFreesTheFrame)
{
	const TxDropCase &c = GetParam();
	FabethBed &b = opened();
	c.arm();
	// A dropped frame still returns NETDEV_TX_OK; the driver frees it and counts the drop itself.
	EXPECT_EQ(b.xmit(eth_frame(kPeer, kOwn, c.len), c.headroom), NETDEV_TX_OK);
	EXPECT_TRUE(hk::log_has(c.message)) << c.message;
	b.dma.run();
	EXPECT_TRUE(b.dma.sent.empty());
	EXPECT_EQ(dev->stats.tx_dropped, 1u);
	EXPECT_EQ(dev->stats.tx_packets, 0u);
	// Only the receive buffers remain, so neither the dropped skb nor any transmit mapping was
	// leaked.
	EXPECT_EQ(hk::live().skbs, FABETH_RX_RING);
	EXPECT_EQ(hk::live().dma_maps, FABETH_RX_RING);
	// the ring is still usable
	b.xmit(eth_frame(kPeer, kOwn, 100));
	b.dma.run();
	EXPECT_EQ(b.dma.sent.size(), 1u);
}

// Headroom 16 forces a copy, so CopyAllocation fails that copy. Headroom 34 sends in place, so
// Mapping fails the mapping of the original. TooLongToCopy needs a copy but is refused before any
// allocation.
INSTANTIATE_TEST_SUITE_P(Cases, FabethTxDrop,
			 ::testing::Values(TxDropCase{"CopyAllocation", [] { hk_fail_at(HK_SKB_ALLOC, 0); }, 60, 16,
						      "err: Failed to netdev_alloc_skb() - tx ring!"},
					   TxDropCase{"Mapping", [] { hk_fail_at(HK_DMA_MAP, 0); }, 60, 34,
						      "err: Failed to dma_map_single() - tx ring!"},
					   TxDropCase{"TooLongToCopy", [] {}, 2040, 16,
						      "err: Dropping a 2040-byte frame: too long to copy"}),
			 [](const ::testing::TestParamInfo<TxDropCase> &i) { return std::string(i.param.name); });

TEST_F(FabethTest, AFullTransmitRingDropsTheNextFrame)
{
	FabethBed &b = opened();
	// Fills every transmit slot without letting the engine run, so nothing is reclaimed in
	// between.
	for (int i = 0; i < FABETH_TX_RING; i++)
		b.xmit(eth_frame(kPeer, kOwn, 64, u8(i)));
	EXPECT_FALSE(hk::log_has("no space"));
	b.xmit(eth_frame(kPeer, kOwn, 64));
	EXPECT_TRUE(hk::log_has("err: vtrl_tx_pl_dma no space!"));
	EXPECT_EQ(dev->stats.tx_fifo_errors, 1u);
	EXPECT_EQ(dev->stats.tx_dropped, 1u);
	EXPECT_EQ(dev->stats.tx_packets, u64(FABETH_TX_RING));

	b.dma.run();
	ASSERT_EQ(b.dma.sent.size(), size_t(FABETH_TX_RING));
	for (int i = 0; i < FABETH_TX_RING; i++)
		EXPECT_EQ(b.dma.sent[i][18 + 20], u8(i));
	// Running the engine completes every descriptor, and the completion path gives all slots back.
	EXPECT_EQ(b.priv()->tx_free, u64(FABETH_TX_RING));
	b.xmit(eth_frame(kPeer, kOwn, 64));
	b.dma.run();
	EXPECT_EQ(b.dma.sent.size(), size_t(FABETH_TX_RING + 1));
}

// embedded is the length the header claims. The log's "length in" is 18 header bytes plus
// frame_bytes, for example 82 gives 100.
struct LengthCase {
	const char *name;
	u16 embedded;
	size_t frame_bytes; // bytes after the header that the core writes
	bool delivered;
	const char *message;
};
void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.name; }

class FabethRxLength : public FabethTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FabethRxLength, DeliversOnlyWholeFrames)
{
	const LengthCase &c = GetParam();
	FabethBed &b = opened();
	// Source 0x030201 is kPeer's own tag, so no gateway is recorded.
	b.deliver(pl_header(0x030201, 0, 0, 0, 0, 0, c.embedded), eth_frame(kOwn, kPeer, c.frame_bytes, 0x42));
	auto rx = hk::rx_take();
	EXPECT_EQ(rx.size(), c.delivered ? 1u : 0u);
	if (c.delivered) {
		// For PaddedByTheFabric 80 bytes arrive, yet only the 60 embedded bytes reach the stack.
		EXPECT_EQ(rx[0], eth_frame(kOwn, kPeer, c.embedded, 0x42));
		EXPECT_EQ(dev->stats.rx_bytes, c.embedded);
	} else {
		EXPECT_TRUE(hk::log_has(c.message)) << c.message;
		EXPECT_EQ(dev->stats.rx_length_errors, 1u);
		EXPECT_EQ(dev->stats.rx_dropped, 1u);
	}
	// the slot was refilled and the ring goes on
	b.deliver(pl_header(0x030201, 0, 0, 0, 0, 0, 60), eth_frame(kOwn, kPeer, 60));
	EXPECT_EQ(hk::rx_take().size(), 1u);
}

// Both delivered cases carry at least the embedded length after the header: 120 gives 138 and 62
// gives 80. Every rejected case is logged with its total and counted as a length error and a drop.
INSTANTIATE_TEST_SUITE_P(
	Cases, FabethRxLength,
	::testing::Values(LengthCase{"Whole", 120, 120, true, nullptr},
			  LengthCase{"PaddedByTheFabric", 60, 62, true, nullptr},
			  LengthCase{"ShorterThanEmbedded", 120, 82, false,
				     "err: S2MM the length is horrible: length in=100, embedded bytes=120"},
			  LengthCase{"HeaderCountedIn", 120, 112, false,
				     "err: S2MM the length is horrible: length in=130, embedded bytes=120"},
			  LengthCase{"LessThanAnEthernetHeader", 10, 60, false,
				     "err: S2MM the length is horrible: length in=78, embedded bytes=10"},
			  LengthCase{"PastTheBuffer", 2031, 2030, false,
				     "err: S2MM the length is horrible: length in=2048, embedded bytes=2031"}),
	[](const ::testing::TestParamInfo<LengthCase> &i) { return std::string(i.param.name); });

TEST_F(FabethTest, AFrameTheStackRefusesIsCounted)
{
	FabethBed &b = opened();
	// A frame the stack refuses counts as a receive FIFO error and a drop, not as a received
	// packet.
	hk::rx_refuse(true);
	b.deliver(pl_header(0x030201, 0, 0, 0, 0, 0, 60), eth_frame(kOwn, kPeer, 60));
	EXPECT_EQ(dev->stats.rx_fifo_errors, 1u);
	EXPECT_EQ(dev->stats.rx_dropped, 1u);
	EXPECT_EQ(dev->stats.rx_packets, 0u);
}

// Thousands of frames each way with the engine completing random batches
// between interrupts: every frame arrives once, in order, both rings wrap.
TEST_F(FabethTest, BothRingsWrapWithNothingLostOrDuplicated)
{
	FabethBed &b = opened();
	// A fixed seed makes any failing interleaving repeat exactly.
	std::mt19937 rng(7);
	const int kTx = 3000, kRx = 20000;
	std::vector<Bytes> tx_frames, rx_frames;
	int tx = 0, rx = 0;
	while (tx < kTx || rx < kRx) {
		int n = rng() % 200;
		for (int i = 0; i < n && tx < kTx; i++, tx++) {
			Bytes f = eth_frame(kPeer, kOwn, 60 + rng() % 1400, u8(tx));
			// Frame byte 14 is the first payload byte. Storing the high bits of the index there,
			// beside the fill byte, keeps all 3000 frames distinct.
			f[14] = u8(tx >> 8);
			tx_frames.push_back(f);
			// Mixing headroom 34 and 16 alternates between in-place sends and copies.
			b.xmit(f, rng() % 2 ? 34 : 16);
		}
		n = rng() % 600;
		for (int i = 0; i < n && rx < kRx; i++, rx++) {
			Bytes f = eth_frame(kOwn, kPeer, 60 + rng() % 1400, u8(rx));
			// Two bytes beyond the fill byte, because the receive count goes past 65535.
			f[14] = u8(rx >> 8);
			f[15] = u8(rx >> 16);
			rx_frames.push_back(f);
			Bytes all = pl_header(0x030201, 0, 0, 0, 0, 0, u16(f.size()));
			all.insert(all.end(), f.begin(), f.end());
			// Queues header and frame as one buffer for the next S2MM descriptor the engine
			// completes.
			b.dma.receive(all);
		}
		// Each round the engine completes between 1 and 100 descriptors per channel before serving
		// interrupts, so completions land at random points in both rings.
		b.dma.run(1 + rng() % 100);
	}
	b.dma.run();

	ASSERT_EQ(b.dma.sent.size(), tx_frames.size());
	for (size_t i = 0; i < tx_frames.size(); i++) {
		const Bytes &s = b.dma.sent[i];
		// Only the frame bytes are compared; the padding after them is ignored.
		ASSERT_EQ(Bytes(s.begin() + 18, s.begin() + 18 + tx_frames[i].size()), tx_frames[i]) << i;
	}
	auto got = hk::rx_take();
	ASSERT_EQ(got.size(), rx_frames.size());
	for (size_t i = 0; i < got.size(); i++)
		ASSERT_EQ(got[i], rx_frames[i]) << i;
	EXPECT_EQ(dev->stats.tx_packets, u64(kTx));
	EXPECT_EQ(dev->stats.rx_packets, u64(kRx));
	EXPECT_EQ(dev->stats.tx_dropped + dev->stats.rx_dropped, 0u);
	// Afterwards every transmit slot is free and the receive ring is still fully armed.
	EXPECT_EQ(b.priv()->tx_free, u64(FABETH_TX_RING));
	EXPECT_EQ(hk::live().skbs, FABETH_RX_RING);
}

// A burst larger than the budget: handled 64 at a time, none left behind
// when the traffic stops.
TEST_F(FabethTest, ABurstIsHandledWithinTheBudgetAndNothingIsStranded)
{
	FabethBed &b = opened();
	// Neither loop runs the engine, so all 300 frames each way are pending when it starts.
	for (int i = 0; i < 300; i++)
		b.xmit(eth_frame(kPeer, kOwn, 100));
	for (int i = 0; i < 300; i++)
		b.dma.receive([] {
			Bytes all = pl_header(0x030201, 0, 0, 0, 0, 0, 100);
			Bytes f = eth_frame(kOwn, kPeer, 100);
			all.insert(all.end(), f.begin(), f.end());
			return all;
		}());
	b.dma.run();
	EXPECT_EQ(hk::rx_take().size(), 300u);
	EXPECT_EQ(b.priv()->tx_free, u64(FABETH_TX_RING));
	// Work per interrupt is measured by the model as skbs freed (MM2S) or frames handed to the
	// stack (S2MM), and it must stay within 64.
	EXPECT_LE(b.dma.max_work_per_irq[AxiDma::MM2S], 64);
	EXPECT_LE(b.dma.max_work_per_irq[AxiDma::S2MM], 64);
	// 300 frames at no more than 64 each need at least five S2MM interrupts, since 300 / 64 is 4.
	EXPECT_GT(b.dma.irq_calls[AxiDma::S2MM], 300u / 64);
}

// site is the allocation step made to fail, failures is how many deliveries in a row see it fail,
// and message is the line expected.
struct RefillCase {
	const char *name;
	enum hk_site site;
	int failures;
	const char *message;
};
void PrintTo(const RefillCase &c, std::ostream *os) { *os << c.name; }

class FabethRefill : public FabethTest, public ::testing::WithParamInterface<RefillCase> {};

// A slot whose refill failed is retried later; the ring never stalls.
TEST_P(FabethRefill, AFailedRefillDoesNotStallTheRing)
{
	const RefillCase &c = GetParam();
	FabethBed &b = opened();
	Bytes f = eth_frame(kOwn, kPeer, 60);
	Bytes h = pl_header(0x030201, 0, 0, 0, 0, 0, 60);
	// Every call at that site fails until the flag is cleared, so each refill during these
	// deliveries fails.
	hk_fail_always(c.site, true);
	for (int i = 0; i < c.failures; i++)
		b.deliver(h, f);
	hk_fail_always(c.site, false);
	EXPECT_TRUE(hk::log_has(c.message)) << c.message;
	// Each frame still reaches the stack even though its slot could not be refilled.
	EXPECT_EQ(hk::rx_take().size(), size_t(c.failures));

	// More frames than the ring holds, so the engine wraps over the slots whose refill failed.
	const int more = FABETH_RX_RING + 500;
	for (int i = 0; i < more; i++)
		b.dma.receive([&] {
			Bytes all = h;
			all.insert(all.end(), f.begin(), f.end());
			return all;
		}());
	b.dma.run();
	// An empty queue means the engine found every slot armed again; a slot left unarmed would stop
	// it.
	EXPECT_TRUE(b.dma.incoming.empty());
	EXPECT_EQ(hk::rx_take().size(), size_t(more));
	EXPECT_EQ(hk::live().skbs, FABETH_RX_RING);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, FabethRefill,
	::testing::Values(RefillCase{"Allocation", HK_SKB_ALLOC, 1, "err: Failed to netdev_alloc_skb() - rx ring!"},
			  RefillCase{"Mapping", HK_DMA_MAP, 1, "err: Failed to dma_map_single() - rx ring!"},
			  RefillCase{"SeveralInARow", HK_SKB_ALLOC, 50,
				     "err: Failed to netdev_alloc_skb() - rx ring!"}),
	[](const ::testing::TestParamInfo<RefillCase> &i) { return std::string(i.param.name); });

// The source 0x332211 is not kPeer's tag, so the frame came through a gateway. Its tags and
// endpoint 0x12 are published in sysfs, and the route to kPeer is stored.
TEST_F(FabethTest, AFrameThroughAGatewayPublishesTheGateway)
{
	FabethBed &b = opened();
	b.deliver(pl_header(0x332211, 0x12, 0, 0, 0x05, 0x07, 60), eth_frame(kOwn, kPeer, 60));
	EXPECT_EQ(hk::sysfs_read("fabeth", "last_local_tag"), "0x00000007\n");
	EXPECT_EQ(hk::sysfs_read("fabeth", "last_gateway_addr"), "0x00332211\n");
	EXPECT_EQ(hk::sysfs_read("fabeth", "last_gateway_tag"), "0x00000005\n");
	EXPECT_EQ(hk::sysfs_read("fabeth", "last_gateway_ep"), "0x00000012\n");
	u64 key = fabeth_mac_key(kPeer.data());
	vtrl_routes *r = vtrl_lookup_route(&key);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->local_tag, 0x07);
	EXPECT_EQ(r->gateway_tag, 0x05);
	EXPECT_EQ(r->gateway_addr, 0x332211u);
}

TEST_F(FabethTest, AFrameStraightFromItsNodeUpdatesOnlyTheRoute)
{
	FabethBed &b = opened();
	// src_addr 01 02 03 is the tag of kPeer (octets 4-6)
	b.deliver(pl_header(0x030201, 0x12, 0, 0, 0x05, 0x07, 60), eth_frame(kOwn, kPeer, 60));
	// All attributes stay zero, and the stored route's gateway address is the sender itself.
	for (auto &a : hk::sysfs_attrs("fabeth"))
		EXPECT_EQ(hk::sysfs_read("fabeth", a.c_str()), "0x00000000\n") << a;
	u64 key = fabeth_mac_key(kPeer.data());
	ASSERT_NE(vtrl_lookup_route(&key), nullptr);
	EXPECT_EQ(vtrl_lookup_route(&key)->gateway_addr, 0x030201u);
}

TEST_F(FabethTest, AnAllZeroSourceIsDeliveredButNotLearned)
{
	FabethBed &b = opened();
	// Mac{} makes the source all zeros, and key 0 is never stored.
	b.deliver(pl_header(0x332211, 0, 0, 0, 1, 2, 60), eth_frame(kOwn, Mac{}, 60));
	EXPECT_EQ(hk::rx_take().size(), 1u);
	u64 zero = 0;
	EXPECT_EQ(vtrl_lookup_route(&zero), nullptr);
}

TEST_F(FabethTest, StashIgnoresMissingKeysAndOverwritesKnownOnes)
{
	u64 key = 0x123456789aULL;
	vtrl_routes a = {1, 2, 0x30405}, c = {7, 8, 0x90a0b};
	// Both a null key and key 0 are ignored.
	vtrl_stash_route(nullptr, &a);
	u64 zero = 0;
	vtrl_stash_route(&zero, &a);
	EXPECT_EQ(vtrl_lookup_route(&zero), nullptr);
	vtrl_stash_route(&key, &a);
	vtrl_routes *r = vtrl_lookup_route(&key);
	ASSERT_NE(r, nullptr);
	vtrl_stash_route(&key, &c);
	// Stashing a known key overwrites the existing entry in place, so lookup returns the same
	// pointer.
	EXPECT_EQ(vtrl_lookup_route(&key), r);
	EXPECT_EQ(r->local_tag, 7);
	EXPECT_EQ(r->gateway_tag, 8);
	EXPECT_EQ(r->gateway_addr, 0x90a0bu);
	// When the entry allocation fails, the key stays absent.
	hk_fail_at(HK_KMALLOC, 0);
	u64 other = 0x42;
	vtrl_stash_route(&other, &a);
	EXPECT_EQ(vtrl_lookup_route(&other), nullptr);
}

// Forged source addresses cannot grow the table past its bound; frames
// still arrive and known routes still update.
TEST_F(FabethTest, TheRouteTableIsBounded)
{
	FabethBed &b = opened();
	*static_cast<unsigned int *>(hk_param_max_routes) = 3;
	for (u8 i = 1; i <= 5; i++)
		b.deliver(pl_header(0x332211, 0, 0, 0, i, i, 60), eth_frame(kOwn, Mac{0x0a, 0, 0, 0, 0, i}, 60));
	EXPECT_EQ(hk::rx_take().size(), 5u);
	for (u8 i = 1; i <= 5; i++) {
		u64 key = fabeth_mac_key(Mac{0x0a, 0, 0, 0, 0, i}.data());
		// Only the first three sources fit, and the fifth is reported as not learned.
		EXPECT_EQ(vtrl_lookup_route(&key) != nullptr, i <= 3) << int(i);
	}
	EXPECT_TRUE(hk::log_has("warn: fabeth: route table full (3 entries), 0a0000000005 not learned"));
	// With the table full, a known key is still updated, here to local tag 0x44.
	b.deliver(pl_header(0x332211, 0, 0, 0, 0x44, 0x44, 60), eth_frame(kOwn, Mac{0x0a, 0, 0, 0, 0, 1}, 60));
	u64 key = fabeth_mac_key(Mac{0x0a, 0, 0, 0, 0, 1}.data());
	EXPECT_EQ(vtrl_lookup_route(&key)->local_tag, 0x44);
}

TEST_F(FabethTest, RoutesOutliveTheDeviceAndGoWithTheModule)
{
	FabethBed &b = opened();
	// The high byte of i goes in octet 4 so the 200 sources are distinct.
	for (int i = 0; i < 200; i++)
		b.deliver(pl_header(0x332211, 0, 0, 0, 1, 2, 60),
			  eth_frame(kOwn, Mac{0x0a, 0, 0, 0, u8(i >> 8), u8(i)}, 60));
	hk::rx_take();
	hk::unbind(b.pdev);
	u64 key = fabeth_mac_key(Mac{0x0a, 0, 0, 0, 0, 7}.data());
	EXPECT_NE(vtrl_lookup_route(&key), nullptr);
	// Every learned route stays allocated after the device is unbound.
	EXPECT_GE(hk::live().kmalloc, 200);
	// Module exit frees every route and radix node.
	hk_module_exit();
	EXPECT_EQ(vtrl_lookup_route(&key), nullptr);
	EXPECT_EQ(hk::live().kmalloc, 0);
	EXPECT_EQ(hk::radix_nodes(), 0);
	// Loads the module again so the hk_module_exit in TearDown is balanced.
	ASSERT_EQ(hk_module_init(), 0);
}

TEST_F(FabethTest, AnAttributeWriteTakesADecimalNumber)
{
	FabethBed &b = make();
	ASSERT_EQ(b.probe(), 0);
	// A decimal write returns the bytes consumed and reads back in hex: 17 becomes 0x00000011 and
	// 123456789 becomes 0x075bcd15.
	EXPECT_EQ(hk::sysfs_write("fabeth", "last_local_tag", "17\n"), 3);
	EXPECT_EQ(hk::sysfs_read("fabeth", "last_local_tag"), "0x00000011\n");
	EXPECT_EQ(hk::sysfs_write("fabeth", "last_gateway_ep", "123456789"), 9);
	EXPECT_EQ(hk::sysfs_read("fabeth", "last_gateway_ep"), "0x075bcd15\n");
	// Input that is not a number returns -EINVAL and leaves the stored value as it was.
	EXPECT_EQ(hk::sysfs_write("fabeth", "last_local_tag", "x"), -EINVAL);
	EXPECT_EQ(hk::sysfs_read("fabeth", "last_local_tag"), "0x00000011\n");
}

TEST_F(FabethTest, ASecondDeviceWorksWithoutTheSysfsNode)
{
	FabethBed &b = make();
	ASSERT_EQ(b.probe(), 0);
	FabethBed::Options o;
	o.base = 0x1000000;
	o.irqs = {50, 51};
	// A second bed at another base with its own interrupts.
	auto second = std::make_unique<FabethBed>(o);
	EXPECT_EQ(second->probe(), 0);
	// The sysfs node already belongs to the first device, so the second gets no kobj.
	EXPECT_EQ(second->priv()->kobj, nullptr);
	// Removing the second device leaves the first device's directory in place.
	second.reset();
	EXPECT_TRUE(hk::sysfs_dir("fabeth"));
}

TEST_F(FabethTest, MtuUpTo1500)
{
	FabethBed &b = make();
	ASSERT_EQ(b.probe(), 0);
	net_device *n = b.ndev();
	// Values up to 1500 are accepted.
	EXPECT_EQ(hk::dev_set_mtu(n, 1500), 0);
	EXPECT_EQ(hk::dev_set_mtu(n, 576), 0);
	EXPECT_EQ(n->mtu, 576u);
	// 9000 is refused through the stack with -EINVAL.
	EXPECT_EQ(hk::dev_set_mtu(n, 9000), -EINVAL);
	EXPECT_EQ(n->mtu, 576u);
	// Calling the driver's handler directly with 2049 returns -EPERM. Neither refusal changes the
	// MTU.
	EXPECT_EQ(n->netdev_ops->ndo_change_mtu(n, 2049), -EPERM);
	EXPECT_EQ(n->mtu, 576u);
}

TEST_F(FabethTest, LinkUpWritesTheAddressAndEnablesTheFabricPort)
{
	FabethBed &b = opened();
	EXPECT_TRUE(dev->hk_carrier);
	// The address is written to the configuration block low byte first: octets 02 00 00 aa as
	// 0xaa000002 and bb cc as 0xccbb. Control 1 enables the port.
	EXPECT_EQ(b.cfg.regs[FabethBed::kMacLowOfs], 0xaa000002u);
	EXPECT_EQ(b.cfg.regs[FabethBed::kMacHighOfs], 0xccbbu);
	EXPECT_EQ(b.cfg.regs[FabethBed::kControlOfs], 1u);
	// Two mappings while the link is up, the DMA registers and the configuration block. Link down
	// clears the port and unmaps the block.
	EXPECT_EQ(hk::live().ioremaps, 2);

	hk::phy_set_link(dev->phydev, false);
	hk::phy_poll(dev->phydev);
	EXPECT_FALSE(dev->hk_carrier);
	EXPECT_EQ(b.cfg.regs[FabethBed::kControlOfs], 0u);
	EXPECT_EQ(hk::live().ioremaps, 1);

	hk::phy_set_link(dev->phydev, true);
	hk::phy_poll(dev->phydev);
	EXPECT_EQ(b.cfg.regs[FabethBed::kControlOfs], 1u);
	hk::dev_close(dev);
	EXPECT_EQ(b.cfg.regs[FabethBed::kControlOfs], 0u);
	EXPECT_EQ(hk::live().ioremaps, 1);
	EXPECT_FALSE(dev->hk_carrier);

	// a link report that arrives after stop leaves the port disabled
	dev->phydev->link = 1;
	dev->phydev->adjust_link(dev);
	EXPECT_EQ(b.cfg.regs[FabethBed::kControlOfs], 0u);
	EXPECT_EQ(hk::live().ioremaps, 1);
}

// spoil damages the configuration node or its mapping before probe; messages are the specific
// lines expected.
struct ConfigCase {
	const char *name;
	std::function<void(FabethBed &)> spoil;
	std::vector<const char *> messages;
};
void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.name; }

class FabethConfig : public FabethTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(FabethConfig, AnIncompleteBlockIsReportedAndLeftUnmapped)
{
	const ConfigCase &c = GetParam();
	FabethBed &b = make();
	c.spoil(b);
	ASSERT_EQ(b.probe(), 0);
	dev = b.ndev();
	// The interface still opens and gets carrier even though the configuration block is unusable.
	ASSERT_EQ(hk::dev_open(dev), 0);
	hk::phy_poll(dev->phydev);
	EXPECT_TRUE(dev->hk_carrier);
	for (const char *m : c.messages)
		EXPECT_TRUE(hk::log_has(m)) << m;
	EXPECT_TRUE(hk::log_has("err: Failed to setup configuration node!"));
	// Only the DMA registers stay mapped, and nothing is ever written to the block.
	EXPECT_EQ(hk::live().ioremaps, 1);
	EXPECT_TRUE(b.cfg.regs.empty());
}

// Both hw_addr_ofs values are needed, so a single value counts as missing. An offset of 0x100 lies
// outside the block. HK_IOREMAP index 1 is the second mapping, the first being the DMA registers.
INSTANTIATE_TEST_SUITE_P(
	Cases, FabethConfig,
	::testing::Values(ConfigCase{"NoHwAddrOfs",
				     [](FabethBed &b) { hk::of_remove(b.cfg_np, "hw_addr_ofs"); },
				     {"info: Failed to extract hardware addr offset!"}},
			  ConfigCase{"OneHwAddrOfs",
				     [](FabethBed &b) { hk::of_set(b.cfg_np, "hw_addr_ofs", {8}); },
				     {"info: Failed to extract hardware addr offset!"}},
			  ConfigCase{"NoControlOfs",
				     [](FabethBed &b) { hk::of_remove(b.cfg_np, "control_ofs"); },
				     {"info: Failed to extract control addr offset!"}},
			  ConfigCase{"NoReg", [](FabethBed &b) { hk::of_remove(b.cfg_np, "reg"); }, {}},
			  ConfigCase{"OffsetOutsideTheBlock",
				     [](FabethBed &b) { hk::of_set(b.cfg_np, "control_ofs", {0x100}); },
				     {}},
			  ConfigCase{"Unmappable",
				     [](FabethBed &) { hk_fail_at(HK_IOREMAP, 1); },
				     {"err: Failed to map the register space!"}}),
	[](const ::testing::TestParamInfo<ConfigCase> &i) { return std::string(i.param.name); });

TEST_F(FabethTest, NoConfigurationNodeIsReported)
{
	FabethBed::Options o;
	// With no configuration node at all, only the generic message is expected.
	o.eth_config = false;
	FabethBed &b = make(o);
	ASSERT_EQ(b.probe(), 0);
	ASSERT_EQ(hk::dev_open(b.ndev()), 0);
	hk::phy_poll(b.ndev()->phydev);
	EXPECT_TRUE(hk::log_has("err: Failed to setup configuration node!"));
	EXPECT_EQ(hk::live().ioremaps, 1);
}

TEST_F(FabethTest, StopHaltsTheCoreAndReleasesEveryBufferAndOpenStartsAgain)
{
	FabethBed &b = opened();
	// Ten transmits are left pending so that stop has to release their buffers too.
	for (int i = 0; i < 10; i++)
		b.xmit(eth_frame(kPeer, kOwn, 100));
	hk::dev_close(dev);
	EXPECT_TRUE(hk::log_has("info: Stopping eth0..."));
	EXPECT_TRUE(b.dma.halted(AxiDma::MM2S) && b.dma.halted(AxiDma::S2MM));
	// 0x7001 covers the run bit and the three interrupt enables.
	EXPECT_EQ(b.dma.control(AxiDma::MM2S) & 0x7001, 0u);
	EXPECT_EQ(b.dma.control(AxiDma::S2MM) & 0x7001, 0u);
	// All skbs and mappings are released, including the ten unsent frames and the receive buffers.
	EXPECT_EQ(hk::live().skbs, 0);
	EXPECT_EQ(hk::live().dma_maps, 0);
	// a shared line calling in now finds nothing to do
	EXPECT_EQ(hk::irq_raise(FabethBed::kS2mmIrq), IRQ_NONE);
	EXPECT_EQ(hk::irq_raise(FabethBed::kMm2sIrq), IRQ_NONE);

	// Open rebuilds both rings from scratch, and traffic flows both ways again.
	ASSERT_EQ(hk::dev_open(dev), 0);
	b.xmit(eth_frame(kPeer, kOwn, 100));
	b.deliver(pl_header(0x030201, 0, 0, 0, 0, 0, 60), eth_frame(kOwn, kPeer, 60));
	EXPECT_EQ(b.dma.sent.size(), 1u);
	EXPECT_EQ(hk::rx_take().size(), 1u);
}

TEST_F(FabethTest, AnInterruptOfAnotherDeviceOnTheLineIsNotOurs)
{
	opened();
	// No channel has a completion pending, so the handler claims neither interrupt.
	EXPECT_EQ(hk::irq_raise(FabethBed::kMm2sIrq), IRQ_NONE);
	EXPECT_EQ(hk::irq_raise(FabethBed::kS2mmIrq), IRQ_NONE);
}

TEST_F(FabethTest, TheNewAddressIsUsedFromTheNextOpen)
{
	FabethBed &b = opened();
	hk::dev_close(dev);
	const Mac other = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	ASSERT_EQ(hk::dev_set_mac(dev, other.data()), 0);
	ASSERT_EQ(hk::dev_open(dev), 0);
	b.xmit(eth_frame(kBroadcast, other, 60));
	b.dma.run();
	// The new address is used at the next open: header bytes 0-2 are its low octets 33 44 55.
	EXPECT_EQ(Bytes(b.dma.sent[0].begin(), b.dma.sent[0].begin() + 3), (Bytes{0x33, 0x44, 0x55}));
	// While the interface is running, the address cannot be changed.
	EXPECT_EQ(hk::dev_set_mac(dev, kBroadcast.data()), -EBUSY);
}

} // namespace
