// Register interfaces of the "zerin" device, made in this process through
// the SoapySDR runtime against the process's virtual hub.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Logger.hpp>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

#include "tests/support/inproc.h"

namespace {

// The log handler is a plain function with no context argument, so what it records is kept in a
// file-scope vector.
std::vector<std::string> logged;

void log_handler(const SoapySDRLogLevel level, const char *message)
{
	logged.push_back(std::to_string((int)level) + " " + message);
}

class ZerinRegisters : public inproc::HubTest {
protected:
	void SetUp() override
	{
		inproc::HubTest::SetUp();
		setenv("SOAPY_SDR_PLUGIN_PATH", HUB_SOAPY_MODULE_DIR, 1);
		SoapySDR::registerLogHandler(log_handler);
		// The log is cleared before make, so messages logged while the device is built are kept.
		// Tests that want only their own lines clear it again.
		logged.clear();
		dev = SoapySDR::Device::make("driver=zerin");
	}
	void TearDown() override { SoapySDR::Device::unmake(dev); }

	// The message must match exactly, and only std::runtime_error is caught. Any other exception
	// escapes and fails the test.
	void expect_error(const std::function<void()> &call, const std::string &text)
	{
		try {
			call();
			ADD_FAILURE() << "no error, expected: " << text;
		} catch (const std::runtime_error &e) {
			EXPECT_EQ(text, e.what());
		}
	}

	SoapySDR::Device *dev = nullptr;
};

TEST_F(ZerinRegisters, ListsFiveInterfaces)
{
	EXPECT_EQ((std::vector<std::string>{"ZERIN_TOP", "ZERIN_FEC", "CPLDTOOL", "FEC_DMOVER", "DEC_DMOVER"}),
		  dev->listRegisterInterfaces());
	EXPECT_EQ("zerin", dev->getDriverKey());
}

struct Space {
	const char *iface, *space;
	uint32_t addr;
};

TEST_F(ZerinRegisters, WindowsReadWhatTheHardwareHoldsAndWriteThrough)
{
	// Every interface is tested at an address near the end of its window: top ends at 0x400, fec
	// at 0x400, and fec_dmover at 0x8000000.
	const Space spaces[] = {
		{"ZERIN_TOP", "top", 0x98},
		{"ZERIN_FEC", "fec", 0x3fc},
		{"FEC_DMOVER", "fec_dmover", 0x7fffffc},
		{"DEC_DMOVER", "dec_dmover", 0x40},
	};
	for (const Space &s : spaces) {
		hub().set(s.space, s.addr, 0xdeadbeef);
		EXPECT_EQ(0xdeadbeefu, dev->readRegister(s.iface, s.addr)) << s.iface;
		// The written value has both the high and the low bit set, which shows that the full
		// 32-bit word reaches the hub.
		dev->writeRegister(s.iface, s.addr, 0x80000001);
		EXPECT_EQ(0x80000001u, hub().get(s.space, s.addr)) << s.iface;
	}
}

TEST_F(ZerinRegisters, CpldRegistersAre16Bit)
{
	hub().set("cpld", 0x40, 0xabcd);
	// The interface returns all 16 bits of the CPLD register.
	EXPECT_EQ(0xabcdu, dev->readRegister("CPLDTOOL", 0x40));
	dev->writeRegister("CPLDTOOL", 0x27, 0x40);
	// Only the write to the CPLD is journalled, with its 16-bit address and value.
	EXPECT_EQ(std::vector<std::string>{"cpld W 0x27 0x40"}, hub().journal_lines("cpld W"));
}

TEST_F(ZerinRegisters, CpldFailureIsLoggedNotRaised)
{
	hub().sim({"line", "cpld_noanswer", "1"});
	logged.clear();
	// When the CPLD gives no answer, a read returns 0 and a write returns normally. Each failure
	// is logged instead of thrown.
	EXPECT_EQ(0u, dev->readRegister("CPLDTOOL", 7));
	dev->writeRegister("CPLDTOOL", 7, 3);
	ASSERT_EQ(2u, logged.size());
	// rfind with position 0 tests for a prefix. The line has to start with the error level and the
	// call, followed by a negative result.
	EXPECT_EQ(0u, logged[0].rfind(std::to_string((int)SOAPY_SDR_ERROR) + " reg_access_rd16(7) = -", 0))
		<< logged[0];
	EXPECT_EQ(0u, logged[1].rfind(std::to_string((int)SOAPY_SDR_ERROR) + " reg_access_wr16(7, 3) = -", 0))
		<< logged[1];
}

TEST_F(ZerinRegisters, BlocksOnTheDataMovers)
{
	// Word i goes to address + 4*i, so 0x100, 0x104 and 0x108.
	dev->writeRegisters("FEC_DMOVER", 0x100, {1, 2, 3});
	EXPECT_EQ(1u, hub().get("fec_dmover", 0x100));
	EXPECT_EQ(2u, hub().get("fec_dmover", 0x104));
	EXPECT_EQ(3u, hub().get("fec_dmover", 0x108));
	hub().set("dec_dmover", 0x200, 7);
	hub().set("dec_dmover", 0x204, 8);
	EXPECT_EQ((std::vector<unsigned>{7, 8}), dev->readRegisters("DEC_DMOVER", 0x200, 2));
	hub().clear_journal();
	// Zero-length block calls return empty and touch no register, which the empty journal shows.
	EXPECT_TRUE(dev->readRegisters("DEC_DMOVER", 0x40, 0).empty());
	dev->writeRegisters("DEC_DMOVER", 0x40, {});
	EXPECT_EQ("", hub().journal());
}

TEST_F(ZerinRegisters, UnknownInterfacesAreNamed)
{
	expect_error([&] { dev->writeRegister("FEC_SNOOPER", 0, 0); },
		     "Zerin::writeRegister(FEC_SNOOPER) unknown register interface");
	expect_error([&] { dev->readRegister("FEC_SNOOPER", 0); },
		     "Zerin::readRegister(FEC_SNOOPER) unknown register interface");
	// Interface names are case-sensitive.
	expect_error([&] { dev->readRegister("zerin_top", 0); },
		     "Zerin::readRegister(zerin_top) unknown register interface");
	// Block access is offered only on the data movers. The top and CPLD interfaces refuse
	// readRegisters and writeRegisters.
	expect_error([&] { dev->readRegisters("ZERIN_TOP", 0, 4); },
		     "Zerin::readRegisters(ZERIN_TOP) unknown register interface");
	expect_error([&] { dev->writeRegisters("CPLDTOOL", 0, {1}); },
		     "Zerin::writeRegisters(CPLDTOOL) unknown register interface");
}

TEST_F(ZerinRegisters, AddressesOutsideOrUnalignedAreRefused)
{
	hub().clear_journal();
	// 0x400 is the first address past the top window.
	expect_error([&] { dev->readRegister("ZERIN_TOP", 0x400); },
		     "Zerin::readRegister(ZERIN_TOP) address 0x400 outside the window");
	expect_error([&] { dev->writeRegister("ZERIN_FEC", 0x2, 1); },
		     "Zerin::writeRegister(ZERIN_FEC) address 0x2 not a multiple of 4");
	// The last word of a 32-bit range is still outside the dec_dmover window.
	expect_error([&] { dev->readRegister("DEC_DMOVER", 0xfffffffc); },
		     "Zerin::readRegister(DEC_DMOVER) address 0xfffffffc outside the window");
	expect_error(
		[&] {
			// Three words from 0x7fffff8 end at 0x8000004, past the window's end at 0x8000000.
			dev->writeRegisters("FEC_DMOVER", 0x7fffff8, {1, 2, 3});
		},
		"Zerin::writeRegisters(FEC_DMOVER) address 0x7fffff8 and length 3 outside the window");
	// Two words from 0xfffffffc would run past the 32-bit address range, and that case is refused.
	expect_error([&] { dev->readRegisters("DEC_DMOVER", 0xfffffffc, 2); },
		     "Zerin::readRegisters(DEC_DMOVER) address 0xfffffffc and length 2 outside the window");
	// Every refusal happens before any access, so no register is journalled.
	EXPECT_EQ("", hub().journal());
	// Two words from 0x7fffff8 end exactly at the window's end, so the read is allowed and returns
	// the hub's zeros.
	EXPECT_EQ((std::vector<unsigned>{0, 0}), dev->readRegisters("FEC_DMOVER", 0x7fffff8, 2));
}

struct SnoopCase {
	uint32_t status;
	size_t length;
	const char *error; // null: one beat returned
};

TEST_F(ZerinRegisters, SnooperSingleBeat)
{
	// The four data words of a beat are at 0xe4 to 0xf0, and the status is at 0xe0.
	for (unsigned i = 0; i < 4; i++)
		hub().set("top", 0xe4 + 4 * i, 0x10 + i);
	// Only status 0x3 returns a beat. Status 0x1 reports that more data follows than was asked
	// for, while 0x0 and 0x2 report that the packet ended too early.
	const SnoopCase cases[] = {
		{0x3, 8, nullptr},
		{0x3, 1, nullptr}, // the beat in progress is completed
		{0x1, 4, "fec snooper packet longer than supplied length!"},
		{0x0, 8, "fec snooper ran out of data before last!"},
		{0x2, 8, "fec snooper ran out of data before last!"},
	};
	for (const SnoopCase &c : cases) {
		hub().set("top", 0xe0, c.status);
		if (c.error)
			expect_error([&] { dev->readRegisters("FEC_SNOOPER", 0, c.length); }, c.error);
		else
			EXPECT_EQ((std::vector<unsigned>{0x10, 0x11, 0x12, 0x13}),
				  dev->readRegisters("FEC_SNOOPER", 0x1234, c.length));
	}
}

// A packet of beats as the fabric hands them out, one per status read.
TEST_F(ZerinRegisters, SnooperPacketsOfSeveralBeats)
{
	// Each "load" entry gives a status and then four words. The first beat has status 1 and the
	// second has 3, matching the single-beat case where 0x3 completes a packet.
	const std::vector<std::string> two_beats = {"snooper", "load", "1",    "0x10", "0x11", "0x12",
						    "0x13",    "3",    "0x20", "0x21", "0x22", "0x23"};
	hub().sim(two_beats);
	EXPECT_EQ((std::vector<unsigned>{0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23}),
		  dev->readRegisters("FEC_SNOOPER", 0, 8));
	// Each beat takes exactly one status read, so two beats take two.
	EXPECT_EQ("2", hub().field({"snooper"}, "status_reads"));

	// Overrun: the caller takes 4 words, the packet goes on; the second
	// beat stays in the snooper until it is cleared.
	hub().sim({"snooper", "clear"});
	hub().sim(two_beats);
	expect_error([&] { dev->readRegisters("FEC_SNOOPER", 0, 4); },
		     "fec snooper packet longer than supplied length!");
	// After the overrun, the snooper still holds the second beat.
	EXPECT_EQ("1", hub().field({"snooper"}, "next"));
	dev->writeSetting("FEC_SNOOPER_CLEAR", "");
	EXPECT_EQ("0", hub().field({"snooper"}, "loaded"));

	// Underrun: the packet ends without its last beat.
	hub().sim({"snooper", "load", "1", "1", "2", "3", "4"});
	// A single beat with status 1 and nothing after it runs out before it completes, however large
	// the length.
	expect_error([&] { dev->readRegisters("FEC_SNOOPER", 0, 16); }, "fec snooper ran out of data before last!");
}

} // namespace
