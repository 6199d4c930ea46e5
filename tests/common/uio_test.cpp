// The UIO scan and mapping, on hand-made sysfs trees under a virtual root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/hal.h"
#include "common/uio.h"
#include "tests/support/hubtest.h"

namespace {

// The hardware layer takes its root once per process: every test shares one
// directory and lays its own tree in it.
class Uio : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		tmp = new hubtest::TempDir;
		setenv("ZERIN_SIM", tmp->path.c_str(), 1);
	}
	static void TearDownTestSuite()
	{
		delete tmp;
		unsetenv("ZERIN_SIM");
	}
	void SetUp() override
	{
		ASSERT_EQ(0, system(("rm -rf " + tmp->path + "/root && mkdir -p " + tmp->path + "/root/dev " +
				     tmp->path + "/root/sys/class/uio")
					    .c_str()));
	}

	// A device uioN with a raw name file content and, optionally, a node.
	void device(int n, const std::string &name_file, bool node = true, size_t len = 0x400)
	{
		std::string sys = tmp->path + "/root/sys/class/uio/uio" + std::to_string(n);
		mkdir(sys.c_str(), 0755);
		hubtest::write_file(sys + "/name", name_file);
		if (node) {
			std::string dev = tmp->path + "/root/dev/uio" + std::to_string(n);
			hubtest::write_file(dev, "");
			ASSERT_EQ(0, truncate(dev.c_str(), len));
		}
	}

	// The N of /dev/uioN behind an open descriptor, or -1.
	static int node_of(int fd)
	{
		if (fd < 0)
			return -1;
		char link[64], path[4096];
		snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
		ssize_t n = readlink(link, path, sizeof(path) - 1);
		close(fd);
		if (n <= 0)
			return -1;
		path[n] = '\0';
		int num = -1;
		sscanf(strrchr(path, '/'), "/uio%d", &num);
		return num;
	}

	static hubtest::TempDir *tmp;
};

hubtest::TempDir *Uio::tmp = nullptr;

TEST_F(Uio, NamesMatchExactlyNeverByPrefix)
{
	device(0, "uio_zerinhub04_top\n");
	device(1, "uio_zerinhub04_fec\n");
	device(2, "uio_zerinhub04_dec\n");
	device(3, "uio_zerinhub04_fec_dmover\n");

	EXPECT_EQ(1, node_of(uio_open("uio_zerinhub04_fec")));
	EXPECT_EQ(3, node_of(uio_open("uio_zerinhub04_fec_dmover")));
	EXPECT_EQ(-1, uio_open("uio_zerinhub04_dec_dmover"));
	EXPECT_EQ(-1, uio_open("uio_zerinhub04"));
	EXPECT_EQ(-1, uio_open(""));
}

TEST_F(Uio, ScanCoversUio0To15OnlyAndSkipsGaps)
{
	device(3, "late\n");
	device(15, "last\n");
	device(16, "beyond\n");
	EXPECT_EQ(3, node_of(uio_open("late")));
	EXPECT_EQ(15, node_of(uio_open("last")));
	EXPECT_EQ(-1, uio_open("beyond"));
}

TEST_F(Uio, LowerNumberWinsAmongEqualNames)
{
	device(4, "twin\n");
	device(2, "twin\n");
	EXPECT_EQ(2, node_of(uio_open("twin")));
}

TEST_F(Uio, EmptyOrUnreadableNamesAreSkipped)
{
	device(0, "");
	std::string dir1 = tmp->path + "/root/sys/class/uio/uio1";
	mkdir(dir1.c_str(), 0755);
	mkdir((dir1 + "/name").c_str(), 0755); // a name that reads as an error
	device(2, "x\n");
	EXPECT_EQ(2, node_of(uio_open("x")));
}

TEST_F(Uio, NameWithoutNewlineLosesItsLastCharacter)
{
	device(0, "uio_abc");
	EXPECT_EQ(-1, uio_open("uio_abc"));
	EXPECT_EQ(0, node_of(uio_open("uio_ab")));
}

TEST_F(Uio, MissingNodeEndsTheScanWithFailure)
{
	device(0, "dup\n", /*node=*/false);
	device(1, "dup\n");
	EXPECT_EQ(-1, uio_open("dup"));
	EXPECT_EQ(nullptr, uio_map("dup", 0x400));
}

TEST_F(Uio, MapSharesTheWindowAndRefusesOversizedMappings)
{
	device(0, "uio_zerinhub04_top\n");
	EXPECT_EQ(nullptr, uio_map("uio_zerinhub04_top", 0x800));
	EXPECT_EQ(nullptr, uio_map("uio_zerinhub04_nope", 0x400));

	void *a = uio_map("uio_zerinhub04_top", 0x400);
	void *b = uio_map("uio_zerinhub04_top", 0x400);
	ASSERT_NE(nullptr, a);
	ASSERT_NE(nullptr, b);
	EXPECT_NE(a, b);
	hal_wr32(a, 0x3fc, 0xdeadbeef);
	EXPECT_EQ(0xdeadbeefu, hal_rd32(b, 0x3fc));
	EXPECT_EQ(0, uio_unmap(a, 0x400));
	EXPECT_EQ(0xdeadbeefu, hal_rd32(b, 0x3fc));
	EXPECT_EQ(0, uio_unmap(b, 0x400));

	// The write went to the window's backing memory, little-endian.
	std::string mem = hubtest::read_file(tmp->path + "/root/dev/uio0");
	ASSERT_EQ(0x400u, mem.size());
	EXPECT_EQ(std::string("\xef\xbe\xad\xde"), mem.substr(0x3fc));
}

TEST_F(Uio, PlatformPathsLiveUnderTheVirtualRoot)
{
	EXPECT_EQ(tmp->path + "/root/dev/i2c-3", hal_path("/dev/i2c-3"));
	EXPECT_TRUE(hal_simulated());
}

} // namespace
