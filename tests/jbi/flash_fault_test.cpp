// The checksum-block routines when a JTAG step fails: failures the virtual
// hub cannot produce, made by replacing the steps with a recording double.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "jbi/cpld_cmd.h"
#include "jbi/jbi_status.h"

namespace {

struct Double {
	std::vector<std::string> log;
	std::string fail_ir; // an instruction whose scan fails ("2f2")
	int fail_dr_at = -1; // the data scan that fails, counted from 0
	int dr_count = 0;
} d;

std::string hex(unsigned v)
{
	char b[16];
	snprintf(b, sizeof(b), "%x", v);
	return b;
}

const cpld_jtag_steps double_steps = {
	[] { return 0; },
	[](int) { return 0; },
	[](int) { return 0; },
	[](int) { return 0; },
	[](unsigned, const unsigned char *tdi, unsigned) {
		std::string ir = hex(tdi[0] | (tdi[1] & 3) << 8);
		d.log.push_back("ir " + ir);
		return ir == d.fail_ir ? JBIC_IO_ERROR : 0;
	},
	[](unsigned count, const unsigned char *, unsigned) {
		d.log.push_back("dr " + std::to_string(count));
		return d.dr_count++ == d.fail_dr_at ? JBIC_IO_ERROR : 0;
	},
	[](unsigned count, const unsigned char *, unsigned, unsigned char *, unsigned) {
		d.log.push_back("swap " + std::to_string(count));
		return d.dr_count++ == d.fail_dr_at ? JBIC_IO_ERROR : 0;
	},
	[](long, int) { return 0; },
	[](long, int) { return 0; },
	[] { d.log.push_back("release"); },
};

class FlashFault : public testing::Test {
protected:
	void SetUp() override
	{
		d = Double();
		cpld_cmd_set_steps(&double_steps);
	}
	void TearDown() override { cpld_cmd_set_steps(nullptr); }

	static size_t count(const std::string &entry)
	{
		size_t n = 0;
		for (auto &e : d.log)
			n += e == entry;
		return n;
	}
};

TEST_F(FlashFault, FailedEraseWritesNothing)
{
	d.fail_ir = hex(CPLD_IR_ERASE);
	EXPECT_EQ(FLASH_EDEVICE, write_flash_checksum_block(0x200, "{}", 2));
	EXPECT_EQ(0u, count("ir " + hex(CPLD_IR_PROGRAM)));
	EXPECT_EQ("release", d.log.back());
}

TEST_F(FlashFault, PortLostMidWriteStopsTheWordsButLeavesFlashAccess)
{
	// Address (23 bits), then one scan per word: fail the third word.
	std::string record(40, 'x');
	d.fail_dr_at = 1 + 1 + 2;
	EXPECT_EQ(FLASH_EDEVICE, write_flash_checksum_block(0x200, record.data(), (int)record.size()));
	// The erase's address, the write's address, and three words: no word
	// after the failed one.
	EXPECT_EQ(3u, count("dr 32"));
	auto program = std::find(d.log.begin(), d.log.end(), "ir " + hex(CPLD_IR_PROGRAM));
	ASSERT_NE(d.log.end(), program);
	EXPECT_NE(d.log.end(), std::find(program, d.log.end(), "ir " + hex(CPLD_IR_UFM_LEAVE)));
	EXPECT_EQ("release", d.log.back());
}

TEST_F(FlashFault, FailedReadIsADeviceErrorNotALength)
{
	for (int at : {1, 2}) {
		SCOPED_TRACE(at);
		d = Double();
		d.fail_dr_at = at; // the first data word, or the second
		char dest[FLASH_BLOCK_MAX + 1];
		EXPECT_EQ(FLASH_EDEVICE, read_flash_checksum_block(0x200, dest));
		EXPECT_STREQ("", dest);
		EXPECT_EQ("release", d.log.back());
	}
}

} // namespace
