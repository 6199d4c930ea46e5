// The file functions: CRC, file information, notes, actions, usercode, and
// their bounds on short and malformed files.
#include "tests/jbi/stapl/stapl_testutil.h"
#include "tests/support/hubtest.h"

namespace {

using namespace stapltest;

// Two notes and two actions over four procedures. PROGRAM's chain has four links and VERIFY's has
// one, so jbi_get_file_info counts five.
const char kTwoActions[] = R"(
.format 2
.note USERCODE 00A1B2C3
.note Design "the hub's CPLD"
.action PROGRAM "Program the device" erase, program, verify recommended, extra optional
.action VERIFY verify
.procedure erase
	RET
.procedure program
	RET
.procedure verify
	RET
.procedure extra
	RET
)";

TEST(StaplCrc, CheckValueOfTheDigits)
{
	// The standard check value of CRC-16 over the ASCII digits 1 to 9.
	EXPECT_EQ(0x906E, jbi_crc16((const unsigned char *)"123456789", 9));
	EXPECT_EQ(0x0000, jbi_crc16(nullptr, 0)); // 0xFFFF complemented
}

TEST(StaplCrc, AssembledFileMatchesAndAFlippedByteDoesNot)
{
	auto f = assemble(kTwoActions);
	unsigned short expected = 0, actual = 1;
	EXPECT_EQ(0, jbi_check_crc(f.data(), (long)f.size(), &expected, &actual));
	EXPECT_EQ(expected, actual);
	EXPECT_EQ(0, jbi_check_crc(f.data(), (long)f.size(), nullptr, nullptr));
	// Byte 70 lies inside the range the CRC covers, and 9 is the result for a CRC that does not
	// match.
	f[70] ^= 0x01;
	EXPECT_EQ(9, jbi_check_crc(f.data(), (long)f.size(), &expected, &actual));
	EXPECT_NE(expected, actual);
	// The stored value is the big-endian word at the CRC offset.
	uint32_t off = be32_at(f, JBF_CRC_OFF(2));
	// The CRC covers every byte before its own offset.
	EXPECT_EQ(f[off] << 8 | f[off + 1], expected);
	EXPECT_EQ(jbi_crc16(f.data(), off), actual);
}

TEST(StaplCrc, CrcOffsetAtOrPastTheEnd)
{
	auto f = assemble(kTwoActions);
	// An offset at size-1 leaves no room for the two-byte CRC, so the file is refused with 2, as
	// it is for 0xFFFFFFFF.
	set_be32(f, JBF_CRC_OFF(2), (uint32_t)f.size() - 1); // one byte of CRC left
	EXPECT_EQ(2, jbi_check_crc(f.data(), (long)f.size(), nullptr, nullptr));
	set_be32(f, JBF_CRC_OFF(2), 0xFFFFFFFF);
	EXPECT_EQ(2, jbi_check_crc(f.data(), (long)f.size(), nullptr, nullptr));
}

TEST(StaplFile, FiftyTwoBytesAreNotAFileForAnyFunction)
{
	auto f = assemble(".format 1\n.note USERCODE 1\n PUSH 0\n EXIT\n");
	ASSERT_GE(f.size(), 53u);
	// Sizes up to 52 bytes are refused with 2 by every entry point, before any of them reads a
	// header field.
	for (long size : {0L, 4L, 52L}) {
		SCOPED_TRACE(size);
		const unsigned char *p = f.data();
		EXPECT_EQ(2, jbi_check_crc(p, size, nullptr, nullptr));
		int v = 0, a = 0, n = 0;
		EXPECT_EQ(2, jbi_get_file_info(p, size, &v, &a, &n));
		char key[40], value[40];
		long index = 0;
		EXPECT_EQ(2, jbi_get_note(p, size, &index, key, value, 40));
		EXPECT_EQ(2, jbi_get_note(p, size, nullptr, (char *)"USERCODE", value, 40));
		char *name;
		EXPECT_EQ(2, jbi_get_action_info(p, size, 0, &name, nullptr, nullptr));
		long addr;
		int code;
		EXPECT_EQ(2, jbi_execute(p, size, nullptr, 0, "X", nullptr, 0, &addr, &code, &v));
	}
	// 53 bytes are enough to be looked at.
	EXPECT_EQ(0, jbi_get_file_info(f.data(), 53, nullptr, nullptr, nullptr));
}

TEST(StaplFile, MagicAndVersionByte)
{
	auto f = assemble(kTwoActions);
	int v = 0;
	EXPECT_EQ(0, jbi_get_file_info(f.data(), (long)f.size(), &v, nullptr, nullptr));
	EXPECT_EQ(2, v);
	for (int k : {0, 1, 2}) {
		auto g = f;
		// Flipping bit 5 of any of the first three bytes breaks the magic, and the file is
		// refused.
		g[k] ^= 0x20;
		EXPECT_EQ(2, jbi_get_file_info(g.data(), (long)g.size(), &v, nullptr, nullptr)) << k;
	}
	auto g = f;
	g[3] = 2; // no format 3
	EXPECT_EQ(2, jbi_check_crc(g.data(), (long)g.size(), nullptr, nullptr));
}

TEST(StaplFile, InfoCountsActionsAndProcedureLinks)
{
	auto f = assemble(kTwoActions);
	int v = 0, a = -1, p = -1;
	EXPECT_EQ(0, jbi_get_file_info(f.data(), (long)f.size(), &v, &a, &p));
	EXPECT_EQ(2, v);
	EXPECT_EQ(2, a);
	EXPECT_EQ(5, p); // the chains' links: 4 + 1
	auto g = assemble(".format 1\n PUSH 0\n EXIT\n");
	a = p = -1;
	EXPECT_EQ(0, jbi_get_file_info(g.data(), (long)g.size(), &v, &a, &p));
	EXPECT_EQ(1, v);
	// For format 1 the action and procedure counts are not written, so the -1 set before the call
	// stays.
	EXPECT_EQ(-1, a); // format 1: not filled
	EXPECT_EQ(-1, p);
}

TEST(StaplNotes, WalkByIndexThenPastTheLast)
{
	auto f = assemble(kTwoActions);
	char key[64], value[64];
	long index = 0;
	ASSERT_EQ(0, jbi_get_note(f.data(), (long)f.size(), &index, key, value, 64));
	EXPECT_STREQ("USERCODE", key);
	EXPECT_STREQ("00A1B2C3", value);
	EXPECT_EQ(1, index);
	ASSERT_EQ(0, jbi_get_note(f.data(), (long)f.size(), &index, key, value, 64));
	EXPECT_STREQ("Design", key);
	EXPECT_STREQ("the hub's CPLD", value);
	// Past the last note the result is 4 and index keeps its value of 2.
	EXPECT_EQ(4, jbi_get_note(f.data(), (long)f.size(), &index, key, value, 64));
	EXPECT_EQ(2, index);
}

TEST(StaplNotes, MaximumLengthCountsTheNul)
{
	auto f = assemble(kTwoActions);
	char key[8], value[8];
	memset(value, 'x', sizeof(value));
	long index = 1;
	// A maximum of 5 copies four characters and a NUL. value[5] still holds 'x', so nothing is
	// written past the limit.
	ASSERT_EQ(0, jbi_get_note(f.data(), (long)f.size(), &index, key, value, 5));
	EXPECT_STREQ("Desi", key);
	EXPECT_STREQ("the ", value);
	EXPECT_EQ('x', value[5]);
}

TEST(StaplNotes, LookupByKeyIgnoresCase)
{
	auto f = assemble(kTwoActions);
	char value[64];
	EXPECT_EQ(0, jbi_get_note(f.data(), (long)f.size(), nullptr, (char *)"design", value, 64));
	EXPECT_STREQ("the hub's CPLD", value);
	// The match is on the whole key, so a longer key sharing the prefix is not found (4).
	EXPECT_EQ(4, jbi_get_note(f.data(), (long)f.size(), nullptr, (char *)"DESIGNER", value, 64));
}

TEST(StaplNotes, TableOrStringsBeyondTheFileAreFileAccessErrors)
{
	auto f = assemble(kTwoActions);
	char key[64], value[64];
	long index = 0;
	// A note count past the table's end.
	auto g = f;
	set_be32(g, JBF_NOTE_COUNT(2), 100000);
	index = 50000; // an entry past the end of the file
	EXPECT_EQ(2, jbi_get_note(g.data(), (long)g.size(), &index, key, value, 64));
	EXPECT_EQ(2, jbi_get_note(g.data(), (long)g.size(), nullptr, (char *)"nothere", value, 64));
	// A table offset past the end.
	g = f;
	set_be32(g, JBF_NOTE_OFF(2), 0xFFFFFFF0);
	index = 0;
	EXPECT_EQ(2, jbi_get_note(g.data(), (long)g.size(), &index, key, value, 64));
	// A string that runs to the end of the file: cut the file inside it.
	uint32_t str = be32_at(f, JBF_STR_OFF(2));
	// The file is cut three bytes into the string table, so every string runs off the end.
	g.assign(f.begin(), f.begin() + str + 3);
	index = 0;
	EXPECT_EQ(2, jbi_get_note(g.data(), (long)g.size(), &index, key, value, 64));
	// A key offset beyond the file.
	g = f;
	// The first word of the note table, a key offset, is pointed far beyond the file.
	set_be32(g, be32_at(f, JBF_NOTE_OFF(2)), 0x7FFFFFFF);
	index = 0;
	EXPECT_EQ(2, jbi_get_note(g.data(), (long)g.size(), &index, key, value, 64));
}

TEST(StaplActions, NameDescriptionAndChain)
{
	auto f = assemble(kTwoActions);
	char *name = nullptr, *desc = nullptr;
	JBI_PROCINFO *list = nullptr;
	ASSERT_EQ(0, jbi_get_action_info(f.data(), (long)f.size(), 0, &name, &desc, &list));
	EXPECT_STREQ("PROGRAM", name);
	EXPECT_STREQ("Program the device", desc);
	std::vector<std::pair<std::string, int>> chain;
	for (JBI_PROCINFO *p = list; p; p = p->next)
		chain.push_back({p->name, p->attributes});
	jbi_free_procinfo(list);
	// The attribute value follows the keyword after each procedure: recommended gives 2, optional
	// gives 1, none gives 0.
	std::vector<std::pair<std::string, int>> want = {{"erase", 0}, {"program", 0}, {"verify", 2}, {"extra", 1}};
	EXPECT_EQ(want, chain);
	ASSERT_EQ(0, jbi_get_action_info(f.data(), (long)f.size(), 1, &name, &desc, &list));
	EXPECT_STREQ("VERIFY", name);
	EXPECT_EQ(nullptr, desc);
	ASSERT_NE(nullptr, list);
	EXPECT_STREQ("verify", list->name);
	EXPECT_EQ(nullptr, list->next);
	jbi_free_procinfo(list);
}

TEST(StaplActions, BadIndexFormatOneAndBrokenChains)
{
	auto f = assemble(kTwoActions);
	char *name;
	// A non-null sentinel shows that a failed call sets *list to null instead of leaving it.
	JBI_PROCINFO *list = (JBI_PROCINFO *)1;
	EXPECT_EQ(2, jbi_get_action_info(f.data(), (long)f.size(), 2, &name, nullptr, &list));
	EXPECT_EQ(nullptr, list);
	EXPECT_EQ(2, jbi_get_action_info(f.data(), (long)f.size(), -1, &name, nullptr, &list));
	auto g = assemble(".format 1\n PUSH 0\n EXIT\n");
	EXPECT_EQ(2, jbi_get_action_info(g.data(), (long)g.size(), 0, &name, nullptr, &list));
	// A chain that runs past the procedure table.
	g = f;
	uint32_t act = be32_at(f, JBF_ACT_OFF);
	// The word at byte 12 of the action table is set to 6, so the chain starting there runs past
	// the procedure table. No partial list is returned.
	set_be32(g, act + 12, 6);
	EXPECT_EQ(2, jbi_get_action_info(g.data(), (long)g.size(), 0, &name, nullptr, &list));
	EXPECT_EQ(nullptr, list);
	// An action count past the end of the file.
	g = f;
	set_be32(g, JBF_ACT_COUNT, 0x10000000);
	EXPECT_EQ(2, jbi_get_action_info(g.data(), (long)g.size(), 3, &name, nullptr, &list));
}

// The assembled listing is written to a temporary file, because get_usercode reads from a path.
class StaplUsercode : public ::testing::Test {
protected:
	hubtest::TempDir dir;
	uint32_t usercode_of(const std::string &listing)
	{
		auto f = assemble(listing);
		std::string path = dir.path + "/f.jbc";
		hubtest::write_file(path, std::string(f.begin(), f.end()));
		return get_usercode(path.c_str());
	}
};

TEST_F(StaplUsercode, TheNoteAsHexadecimal)
{
	EXPECT_EQ(0x00A1B2C3u, usercode_of(".note USERCODE 00A1B2C3\n.note X Y\n"));
	EXPECT_EQ(0xFFFFFFFFu, usercode_of(".format 2\n"));
	// The key must be upper case: a lower-case USERCODE note is not found, and the result is all
	// ones.
	EXPECT_EQ(0xFFFFFFFFu, usercode_of(".note usercode 12\n")); // case-sensitive
}

TEST_F(StaplUsercode, KeyComparedOverItsOwnLengthButNeverEmpty)
{
	// The empty key is skipped. USER matches because only its own four characters are compared
	// against USERCODE.
	EXPECT_EQ(0x12u, usercode_of(".note \"\" 99\n.note USER 12\n"));
	EXPECT_EQ(0xFFFFFFFFu, usercode_of(".note \"\" 99\n"));
	EXPECT_EQ(0xFFFFFFFFu, usercode_of(".note USERCODEX 99\n"));
}

TEST_F(StaplUsercode, OverLongKeyAndValueAreCutNotOverrun)
{
	std::string key(300, 'K'), value(1000, '7');
	// The 300-character key is cut without overrunning, and the search goes on to the USERCODE
	// note.
	EXPECT_EQ(0xABCDu, usercode_of(".note " + key + " 1\n.note USERCODE ABCD\n"));
	// A key that starts with USERCODE but is cut to 32 characters is not it.
	EXPECT_EQ(0xFFFFFFFFu, usercode_of(".note USERCODE" + key + " 5\n"));
	// An over-long value is cut to 256 characters; strtoul saturates.
	EXPECT_EQ(0xFFFFFFFFu, usercode_of(".note USERCODE " + value + "\n"));
}

TEST_F(StaplUsercode, MissingFile)
{
	std::string path = dir.path + "/none.jbc";
	// A file that cannot be opened gives all ones and an error line built from the path and the
	// system's error text.
	Output o = capture([&] { EXPECT_EQ(0xFFFFFFFFu, get_usercode(path.c_str())); });
	EXPECT_EQ("Failed to open file " + path + " for reading: No such file or directory\n", o.err);
}

} // namespace
