// Platform files with behaviour through the hardware layer, in-process
// against one virtual hub.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "common/hal.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

class HalFile : public inproc::HubTest {
protected:
	static std::string read(const char *path, size_t n = 64)
	{
		std::string buf(n, '\0');
		long r = hal_file_read(path, &buf[0], n);
		if (r < 0)
			return "error " + std::to_string(-r);
		buf.resize((size_t)r);
		return buf;
	}
	static long write(const char *path, const std::string &text)
	{
		return hal_file_write(path, text.data(), text.size());
	}
};

constexpr const char *kConfigReg = "/sys/firmware/zynqmp/config_reg";

TEST_F(HalFile, ConfigRegAnswersTheAddressWritten)
{
	EXPECT_EQ(11, write(kConfigReg, "0xffca0040\n"));
	EXPECT_EQ("0x14738093\n", read(kConfigReg));
	// A short read gets the start of the answer, as the program asks for.
	EXPECT_EQ("0x1", read(kConfigReg, 3));
	EXPECT_EQ(10, write(kConfigReg, "0xffca0044"));
	EXPECT_EQ("0x00000000\n", read(kConfigReg));
	EXPECT_EQ(-EINVAL, write(kConfigReg, "ffca0040zz\n"));
}

TEST_F(HalFile, FilesWithoutBehaviourAreThePlainFilesBelowTheRoot)
{
	hubtest::write_file(hub().dir() + "/root/tmp-node", "42\n");
	EXPECT_EQ("42\n", read("/tmp-node"));
	EXPECT_EQ(3, write("/tmp-node", "17\n"));
	EXPECT_EQ("17\n", hubtest::read_file(hub().dir() + "/root/tmp-node"));
	EXPECT_EQ("error " + std::to_string(ENOENT), read("/sys/no/such/node"));
}

} // namespace
