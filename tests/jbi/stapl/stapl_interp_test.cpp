// The interpreter without JTAG: expressions, variables, control flow, the
// stacks and their limits, print and export, compare diagnostics, actions
// and the init list, and malformed code.
#include "tests/jbi/stapl/stapl_testutil.h"

namespace {

using namespace stapltest;

// Pushes a and b, runs op, exits with the result.
int binop(int64_t a, int64_t b, const char *op)
{
	return result1("", "PUSH " + std::to_string(a) + "\nPUSH " + std::to_string(b) + "\n" + op + "\nEXIT");
}
const int kStatus = -1000; // result1's offset for a failed run

// Arithmetic is 32-bit signed; DIV truncates towards zero, so MOD takes the dividend's sign (-7 =
// 2 * -3 + -1), and SHR keeps the sign (-16 >> 2 = -4).
TEST(StaplExpr, Arithmetic)
{
	EXPECT_EQ(12, binop(5, 7, "ADD"));
	EXPECT_EQ(-2, binop(5, 7, "SUB"));
	EXPECT_EQ(35, binop(5, 7, "MUL"));
	EXPECT_EQ(-3, binop(-7, 2, "DIV")); // towards zero
	EXPECT_EQ(-1, binop(-7, 2, "MOD"));
	// INT32_MIN MOD -1 yields 0 instead of an overflow, unlike the DIV of the same operands below.
	EXPECT_EQ(0, binop(INT32_MIN, -1, "MOD"));
	EXPECT_EQ(0x0C, binop(0x0E, 0x1C, "AND"));
	EXPECT_EQ(0x1E, binop(0x0E, 0x1C, "OR"));
	EXPECT_EQ(0x12, binop(0x0E, 0x1C, "XOR"));
	EXPECT_EQ(0x50, binop(5, 4, "SHL"));
	EXPECT_EQ(-4, binop(-16, 2, "SHR"));
	EXPECT_EQ(INT32_MIN, binop(1, 31, "SHL"));
	// Trace: NOT 5 is the bitwise -6, DUP ADD gives -12, +6 gives -6, -2 gives -8, and the two
	// NEGs cancel.
	EXPECT_EQ(-8, result1("", "PUSH 5\nNOT\nDUP\nADD\nPUSH 6\nADD\nPUSH 2\nSUB\nNEG\nNEG\nEXIT"));
}

// Results are 1 or 0, and LAND/LOR treat any nonzero operand as true.
TEST(StaplExpr, ComparisonsAndLogic)
{
	EXPECT_EQ(1, binop(3, 3, "EQ"));
	EXPECT_EQ(0, binop(3, 3, "NE"));
	EXPECT_EQ(1, binop(-1, 3, "LT"));
	EXPECT_EQ(1, binop(3, 3, "LE"));
	EXPECT_EQ(0, binop(3, 3, "GT"));
	EXPECT_EQ(1, binop(3, 3, "GE"));
	EXPECT_EQ(1, binop(2, 5, "LAND"));
	EXPECT_EQ(0, binop(0, 5, "LAND"));
	EXPECT_EQ(1, binop(0, 5, "LOR"));
	EXPECT_EQ(1, result1("", "PUSH 0\nLNOT\nEXIT"));
	EXPECT_EQ(0, result1("", "PUSH 9\nLNOT\nEXIT"));
}

TEST(StaplExpr, Functions)
{
	// LOG2 rounds up and SQRT down: 2^31 exceeds 0x7FFFFFFF, so its LOG2 is 31, and 46341^2 does
	// too, so its SQRT is 46340.
	EXPECT_EQ(7, result1("", "PUSH -7\nABS\nEXIT"));
	EXPECT_EQ(0, result1("", "PUSH 1\nLOG2\nEXIT"));
	EXPECT_EQ(10, result1("", "PUSH 1024\nLOG2\nEXIT"));
	EXPECT_EQ(11, result1("", "PUSH 1025\nLOG2\nEXIT")); // rounds up
	EXPECT_EQ(31, result1("", "PUSH 0x7FFFFFFF\nLOG2\nEXIT"));
	EXPECT_EQ(4, result1("", "PUSH 24\nSQRT\nEXIT")); // rounds down
	EXPECT_EQ(46340, result1("", "PUSH 0x7FFFFFFF\nSQRT\nEXIT"));
	// LOG2 of 0 and SQRT of a negative value fail with status 11.
	EXPECT_EQ(kStatus - 11, result1("", "PUSH 0\nLOG2\nEXIT"));
	EXPECT_EQ(kStatus - 11, result1("", "PUSH -1\nSQRT\nEXIT"));
	// SWAP brings 3 to the top and DROP removes it, so 4 is what EXIT pops.
	EXPECT_EQ(4, result1("", "PUSH 3\nPUSH 4\nSWAP\nDROP\nEXIT"));
}

// Results outside 32 bits fail with 7 (65536 * 65536 is 2^32, and INT32_MIN cannot be negated),
// division by zero with 8, and shift counts outside 0..31 with 11.
TEST(StaplExpr, OverflowAndDivisionByZero)
{
	EXPECT_EQ(kStatus - 7, binop(INT32_MAX, 1, "ADD"));
	EXPECT_EQ(kStatus - 7, binop(INT32_MIN, 1, "SUB"));
	EXPECT_EQ(kStatus - 7, binop(65536, 65536, "MUL"));
	EXPECT_EQ(kStatus - 7, binop(INT32_MIN, -1, "DIV"));
	EXPECT_EQ(kStatus - 7, result1("", "PUSH 0x80000000\nNEG\nEXIT"));
	EXPECT_EQ(kStatus - 7, result1("", "PUSH 0x80000000\nABS\nEXIT"));
	EXPECT_EQ(kStatus - 8, binop(1, 0, "DIV"));
	EXPECT_EQ(kStatus - 8, binop(1, 0, "MOD"));
	EXPECT_EQ(kStatus - 11, binop(1, 32, "SHL"));
	EXPECT_EQ(kStatus - 11, binop(1, -1, "SHR"));
}

TEST(StaplExpr, MaskedCompareAndItsDiagnostic)
{
	// a, b, mask, bit count: equal under mask & low bits.
	EXPECT_EQ(1, result1("", "PUSH 0x1F3\nPUSH 0x0F3\nPUSH 0xFFF\nPUSH 8\nCMPB\nEXIT"));
	// 0x1F3 and 0x0F3 differ only in bit 8, so with 8 bits they compare equal and with 9 they do
	// not.
	EXPECT_EQ(0, result1("", "PUSH 0x1F3\nPUSH 0x0F3\nPUSH 0xFFF\nPUSH 9\nCMPB\nEXIT"));
	// -1 and 0x7FFFFFFF differ only in bit 31, which the mask removes.
	EXPECT_EQ(1, result1("", "PUSH -1\nPUSH 0x7FFFFFFF\nPUSH 0x7FFFFFFF\nPUSH 32\nCMPB\nEXIT"));
	// The bit count must lie in 1..32; 0 and 33 fail with 11.
	EXPECT_EQ(kStatus - 11, result1("", "PUSH 1\nPUSH 1\nPUSH 1\nPUSH 0\nCMPB\nEXIT"));
	EXPECT_EQ(kStatus - 11, result1("", "PUSH 1\nPUSH 1\nPUSH 1\nPUSH 33\nCMPB\nEXIT"));
	// print_cmp is a global, so it is reset right after the run to keep other tests quiet.
	print_cmp = 1;
	Exec e = execute(program1("", "PUSH 0x1F3\nPUSH 0x0A3\nPUSH 0xF0F\nPUSH 8\nCMPB\nEXIT"));
	print_cmp = 0;
	EXPECT_EQ(0, e.status);
	EXPECT_EQ(1, e.exit_code);
	// Under mask 0x0F both low nibbles are 3, so the result is 1; a and b are printed as pushed,
	// and the mask as cut to 8 bits.
	EXPECT_EQ("CMPB a = 1f3 b = a3 mask = 0f\n", e.err);
}

TEST(StaplStack, HoldsAtMost127Values)
{
	std::string push127;
	for (int i = 0; i < 127; i++)
		push127 += "PUSH " + std::to_string(i) + "\n";
	// 127 pushes fit, and EXIT pops the last one, 126.
	EXPECT_EQ(126, result1("", push127 + "EXIT"));
	Exec e = execute(program1("", push127 + "PUSH 127\nEXIT"));
	EXPECT_EQ(20, e.status);
	// The address is the offending PUSH's: code starts after the 48-byte
	// header, each PUSH is 5 bytes.
	auto f = program1("", push127 + "PUSH 127\nEXIT");
	EXPECT_EQ((long)be32_at(f, JBF_CODE_OFF(1)) + 127 * 5, e.address);
	// DUP on a full stack fails the same way as a 128th PUSH.
	e = execute(program1("", push127 + "DUP\nEXIT"));
	EXPECT_EQ(20, e.status);
}

TEST(StaplStack, TakingMoreThanItHolds)
{
	// Taking from an empty stack is also status 20; EXIT pops its exit code, so a bare EXIT fails,
	// and CMPB needs four values, not three.
	EXPECT_EQ(kStatus - 20, result1("", "PUSH 1\nADD\nEXIT"));
	EXPECT_EQ(kStatus - 20, result1("", "EXIT"));
	EXPECT_EQ(kStatus - 20, result1("", "PUSH 1\nPUSH 1\nPUSH 1\nCMPB\nEXIT"));
}

TEST(StaplControl, JumpsCallsAndReturns)
{
	// X goes 4, doubled to 8, plus one to 9; JZ on 0 jumps over the store of 100.
	EXPECT_EQ(9, result1(".integer X", R"(
	PUSH 4
	POPV X
	CALL twice
	CALL add_one
	PUSHV X
	EXIT
twice:	PUSHV X
	DUP
	ADD
	POPV X
	RET
add_one: PUSHV X
	PUSH 1
	ADD
	POPV X
	PUSH 0
	JZ done
	PUSH 100
	POPV X
done:	RET)"));
	// RET without a CALL gives 16, and running past the code or jumping beyond it gives 4.
	EXPECT_EQ(kStatus - 16, result1("", "RET"));
	EXPECT_EQ(kStatus - 4, result1("", "PUSH 1\nDROP")); // runs off the end
	EXPECT_EQ(kStatus - 4, result1("", "JMP 1000"));
}

TEST(StaplControl, ForLoops)
{
	// Sum 1..10, then 10 down to 1 by 3 (10, 7, 4, 1).
	EXPECT_EQ(55 * 100 + 22, result1(".integer I\n.integer S\n.integer T", R"(
	PUSH 1
	POPV I
	PUSH 10
	PUSH 1
	FOR I, d1
	PUSHV S
	PUSHV I
	ADD
	POPV S
	NEXT I
d1:	PUSH 10
	POPV I
	PUSH 1
	PUSH -3
	FOR I, d2
	PUSHV T
	PUSHV I
	ADD
	POPV T
	NEXT I
d2:	PUSHV S
	PUSH 100
	MUL
	PUSHV T
	ADD
	EXIT)"));
	// No pass when the start is past the limit; the variable keeps its value.
	EXPECT_EQ(5, result1(".integer I = 5", "PUSH 4\nPUSH 1\nFOR I, out\nPUSH 99\nEXIT\nout: PUSHV I\nEXIT"));
	// After the loop the variable is one step past the limit.
	EXPECT_EQ(4, result1(".integer I = 1", "PUSH 3\nPUSH 1\nFOR I, out\nNEXT I\nout: PUSHV I\nEXIT"));
	// A step of 0 is rejected with 11.
	EXPECT_EQ(kStatus - 11, result1(".integer I", "PUSH 3\nPUSH 0\nFOR I, out\nout: PUSH 0\nEXIT"));
	// NEXT without a FOR, or naming another variable than the open FOR, gives 14.
	EXPECT_EQ(kStatus - 14, result1(".integer I", "NEXT I"));
	EXPECT_EQ(kStatus - 14,
		  result1(".integer I\n.integer J", "PUSH 3\nPUSH 1\nFOR I, out\nNEXT J\nout: PUSH 0\nEXIT"));
	// The loop variable must be a scalar integer; a boolean gives 12.
	EXPECT_EQ(kStatus - 12, result1(".boolean B", "PUSH 3\nPUSH 1\nFOR B, out\nout: PUSH 0\nEXIT"));
	// Ends at the top of the integers without wrapping.
	EXPECT_EQ(0x7FFFFFFF, result1(".integer I = 0x7FFFFFFE",
				      "PUSH 0x7FFFFFFF\nPUSH 1\nFOR I, out\nNEXT I\nout: PUSHV I\nEXIT"));
}

TEST(StaplControl, IntegerStack)
{
	// SPUSH and SPOP are last in, first out: A gets 2 and B gets 1, giving 21.
	EXPECT_EQ(21,
		  result1(".integer A\n.integer B",
			  "PUSH 1\nSPUSH\nPUSH 2\nSPUSH\nSPOP A\nSPOP B\nPUSHV A\nPUSH 10\nMUL\nPUSHV B\nADD\nEXIT"));
	EXPECT_EQ(kStatus - 15, result1(".integer A", "SPOP A"));
	// Inside a call, SPOP still finds no value (15): the call's return does not count as a value,
	// and RET over a pushed value finds no return (16).
	EXPECT_EQ(kStatus - 15, result1(".integer A", "CALL f\nf: SPOP A"));
	EXPECT_EQ(kStatus - 16, result1("", "PUSH 1\nSPUSH\nRET"));
	std::string deep;
	for (int i = 0; i < 129; i++)
		deep += "PUSH 1\nSPUSH\n";
	// 129 SPUSHes overflow the stack, and endless recursion ends with the same status 20.
	EXPECT_EQ(kStatus - 20, result1("", deep + "PUSH 0\nEXIT"));
	EXPECT_EQ(kStatus - 20, result1("", "f: CALL f"));
}

TEST(StaplVars, ScalarsArraysAndConstants)
{
	// A boolean stores any nonzero value as 1.
	EXPECT_EQ(1, result1(".boolean B", "PUSH 7\nPOPV B\nPUSHV B\nEXIT"));
	EXPECT_EQ(42, result1(".integer C const = 42", "PUSHV C\nEXIT"));
	// Writing a const scalar or a const array element fails with 13.
	EXPECT_EQ(kStatus - 13, result1(".integer C const = 42", "PUSH 1\nPOPV C\nPUSH 0\nEXIT"));
	EXPECT_EQ(30, result1(".integer A[4] = 10, 20, 30", "PUSH 2\nPUSHE A\nEXIT"));
	// Elements past the initial values are zero, and valid indexes run from 0 to size - 1; 4 and
	// -1 fail with 11.
	EXPECT_EQ(0, result1(".integer A[4] = 10, 20, 30", "PUSH 3\nPUSHE A\nEXIT"));
	EXPECT_EQ(-5, result1(".integer A[4]", "PUSH 3\nPUSH -5\nPOPE A\nPUSH 3\nPUSHE A\nEXIT"));
	EXPECT_EQ(kStatus - 11, result1(".integer A[4]", "PUSH 4\nPUSHE A\nEXIT"));
	EXPECT_EQ(kStatus - 11, result1(".integer A[4]", "PUSH -1\nPUSH 0\nPOPE A\nPUSH 0\nEXIT"));
	EXPECT_EQ(kStatus - 13, result1(".boolean K[8] const = $FF", "PUSH 1\nPUSH 0\nPOPE K\nPUSH 0\nEXIT"));
	// Scalar instructions on an array, or element instructions on a scalar, fail with 12.
	EXPECT_EQ(kStatus - 12, result1(".integer A[4]", "PUSHV A\nEXIT"));
	EXPECT_EQ(kStatus - 12, result1(".integer X", "PUSH 0\nPUSHE X\nEXIT"));
	EXPECT_EQ(100, result1(".boolean K[100]", "SIZE K\nEXIT"));
	// In a binary literal the rightmost digit is bit 0, so #00000010 sets bit 1.
	EXPECT_EQ(1, result1(".boolean K[8] = #00000010", "PUSH 1\nPUSHE K\nEXIT"));
}

TEST(StaplVars, BooleanSlices)
{
	// $A5C3 puts 0xC3 in bits 7..0 and 0xA5 in bits 15..8.
	const char *decl = ".boolean D[16] = $A5C3";
	EXPECT_EQ(0xC3, result1(decl, "PUSH 7\nPUSH 0\nPUSHS D\nEXIT"));
	EXPECT_EQ(0xA5, result1(decl, "PUSH 15\nPUSH 8\nPUSHS D\nEXIT"));
	// Reversed: D[0..7] reads D[7] as bit 0.
	EXPECT_EQ(0xC3, result1(decl, "PUSH 0\nPUSH 7\nPUSHS D\nEXIT"));
	// D[0..3] reverses nibble 3 (0011) to 1100 and D[4..7] reverses nibble C to 0011, so the
	// result is 0x3C.
	EXPECT_EQ(0x3C,
		  result1(decl, "PUSH 0\nPUSH 3\nPUSHS D\nPUSH 4\nPUSH 7\nPUSHS D\nPUSH 4\nSHL\nOR\nEXIT") & 0xFF);
	// POPS writes 0x5A into bits 7..0, leaving the high byte as it was.
	EXPECT_EQ(0xA55A, result1(decl, "PUSH 0x5A\nPUSH 7\nPUSH 0\nPOPS D\nPUSH 15\nPUSH 0\nPUSHS D\nEXIT"));
	// A slice may be at most 32 bits wide; bits 35..4 of all ones read as -1.
	EXPECT_EQ(kStatus - 11, result1(".boolean W[40]", "PUSH 32\nPUSH 0\nPUSHS W\nEXIT"));
	EXPECT_EQ(-1, result1(".boolean W[40] = $FFFFFFFFFF", "PUSH 35\nPUSH 4\nPUSHS W\nEXIT"));
	EXPECT_EQ(kStatus - 11, result1(decl, "PUSH 16\nPUSH 0\nPUSHS D\nEXIT"));
	EXPECT_EQ(kStatus - 12, result1(".integer A[4]", "PUSH 1\nPUSH 0\nPUSHS A\nEXIT"));
}

TEST(StaplVars, ArrayCopies)
{
	const char *decl = ".boolean S[24] = $123456\n.boolean D[24]\n.integer A[4] = 1, 2, 3, 4\n.integer B[4]";
	// D[19..4] = S[15..0]
	EXPECT_EQ(0x34560, result1(decl, "PUSH 16\nPUSH 4\nPUSH 0\nCOPY D, S\nPUSH 23\nPUSH 0\nPUSHS D\nEXIT"));
	// Byte-aligned copy.
	EXPECT_EQ(0x3456, result1(decl, "PUSH 16\nPUSH 0\nPUSH 0\nCOPY D, S\nPUSH 15\nPUSH 0\nPUSHS D\nEXIT"));
	// Reversed: D[7..0] = S[0..7] (0x56 = 01010110 reversed is 01101010).
	EXPECT_EQ(0x6A, result1(decl, "PUSH 8\nPUSH 0\nPUSH 0\nCOPYR D, S\nPUSH 7\nPUSH 0\nPUSHS D\nEXIT"));
	// Within one array, overlapping both ways.
	EXPECT_EQ(0x345656, result1(decl, "PUSH 16\nPUSH 8\nPUSH 0\nCOPY S, S\nPUSH 23\nPUSH 0\nPUSHS S\nEXIT"));
	EXPECT_EQ(0x121234, result1(decl, "PUSH 16\nPUSH 0\nPUSH 8\nCOPY S, S\nPUSH 23\nPUSH 0\nPUSHS S\nEXIT"));
	// The top byte takes S[7..0] = 0x56 reversed, 0x6A, leaving the lower 16 bits unchanged.
	EXPECT_EQ(0x6A3456 & 0xFFFFFF,
		  result1(decl, "PUSH 8\nPUSH 16\nPUSH 0\nCOPYR S, S\nPUSH 23\nPUSH 0\nPUSHS S\nEXIT"));
	// On integer arrays COPYR reverses element order: B becomes 4, 3, 2, 1.
	EXPECT_EQ(4321, result1(decl, R"(PUSH 4
	PUSH 0
	PUSH 0
	COPYR B, A
	PUSH 0
	PUSHE B
	PUSH 1000
	MUL
	PUSH 1
	PUSHE B
	PUSH 100
	MUL
	ADD
	PUSH 2
	PUSHE B
	PUSH 10
	MUL
	ADD
	PUSH 3
	PUSHE B
	ADD
	EXIT)"));
	// Copying between a boolean and an integer array gives 12; a range past the array (16 + 9 >
	// 24) or a negative count gives 11.
	EXPECT_EQ(kStatus - 12, result1(decl, "PUSH 1\nPUSH 0\nPUSH 0\nCOPY D, A\nPUSH 0\nEXIT"));
	EXPECT_EQ(kStatus - 11, result1(decl, "PUSH 9\nPUSH 16\nPUSH 0\nCOPY D, S\nPUSH 0\nEXIT"));
	EXPECT_EQ(kStatus - 11, result1(decl, "PUSH -1\nPUSH 0\nPUSH 0\nCOPY D, S\nPUSH 0\nEXIT"));
}

TEST(StaplVars, PackedArraysKeepTheirValues)
{
	std::string hex = "$";
	// The formula only spreads varied hex digits over all 2048 bits.
	for (int i = 0; i < 512; i++)
		hex += "0123456789ABCDEF"[(i * i / 7) % 16];
	for (const char *fmt : {".format 1\n", ".format 2\n"}) {
		std::string decls = std::string(".boolean P[2048] packed = ") + hex + "\n.boolean R[2048] = " + hex +
				    "\n.integer I[300] packed = 5, 5, 5, 5, 5, 5, -7\n.boolean M[2048] = $" +
				    std::string(512, 'F');
		// CMPA of packed P against plain R under an all-ones mask yields 1, and element 6 of the
		// packed integer array is -7, so 1 - 7 = -6 shows both unpacked correctly.
		std::string code = "PUSH 2048\nPUSH 0\nPUSH 0\nPUSH 0\nCMPA P, R, M\nPUSH 6\nPUSHE I\nADD\nEXIT\n";
		std::string listing = std::string(fmt) + decls + "\n";
		// fmt[8] is the digit after ".format ", since ".format " has 8 characters.
		if (fmt[8] == '2')
			listing += ".action RUN main\n.procedure main\n";
		auto f = assemble(listing + code);
		Exec e = execute(f, "run");
		EXPECT_EQ(0, e.status) << fmt;
		EXPECT_EQ(-6, e.exit_code) << fmt;
	}
}

TEST(StaplPrint, MessagesAndExports)
{
	// Exports print only with the verbose global on, and it is reset after the run.
	verbose = 1;
	Exec e = execute(program1(".integer N = -12\n.boolean B[289]\n.boolean C[12] = $ABC", R"(
	PRTS "n = "
	PUSHV N
	PRTI
	PUSH 33
	PRTC
	PRINT
	PRINT
	PUSHV N
	EXPI "N"
	PUSH 12
	PUSH 0
	EXPB "C", C
	PUSH 8
	PUSH 2
	EXPB "C2", C
	PUSH 0
	PUSH 1
	POPE B
	PUSH 288
	PUSH 1
	POPE B
	PUSH 289
	PUSH 0
	EXPB "B", B
	PUSH 0
	EXIT)"));
	verbose = 0;
	EXPECT_EQ(0, e.status);
	// 289 bits print from the top: bits 288..1 as 72 digits, with bit 288 giving the "8", then bit
	// 0 as "1".
	std::string line72 = "8" + std::string(71, '0');
	// PRTS, PRTI and PRTC build one line that PRINT ends; the second PRINT gives the empty line,
	// and "C2" is bits 9..2 of $ABC, 10101111, or AF.
	EXPECT_EQ("n = -12!\n\nExport: key = \"N\", value = -12\n"
		  "Export: key = \"C\", 12 bits, value = HEX ABC\n"
		  "Export: key = \"C2\", 8 bits, value = HEX AF\n"
		  "Export: key = \"B\", 289 bits, value = HEX\n" +
			  line72 + "\n1\n",
		  e.out);
	// Without verbose nothing is exported.
	e = execute(program1("", "PUSH 1\nEXPI \"N\"\nPUSH 0\nEXIT"));
	EXPECT_EQ("", e.out);
}

TEST(StaplPrint, LongExportLines)
{
	verbose = 1;
	// 600 bits: lines of 288, 288 and 24 bits from the top.
	Exec e = execute(program1(
		".boolean B[600]",
		"PUSH 599\nPUSH 1\nPOPE B\nPUSH 0\nPUSH 1\nPOPE B\nPUSH 600\nPUSH 0\nEXPB \"B\", B\nPUSH 0\nEXIT"));
	verbose = 0;
	// Bit 599 gives the leading "8", and the last 24 bits, bits 23..0, give six digits ending in 1
	// from bit 0.
	EXPECT_EQ("Export: key = \"B\", 600 bits, value = HEX\n8" + std::string(71, '0') + "\n" + std::string(72, '0') +
			  "\n000001\n",
		  e.out);
}

TEST(StaplCompare, ArraysUnderMaskWithDiagnostics)
{
	const char *decl =
		".boolean A[16] = $F0F0\n.boolean B[16] = $F0FF\n.boolean M[16] = $FFF0\n.boolean M2[16] = $FFFF";
	// A and B differ only in the low nibble, which M masks out but M2 does not.
	EXPECT_EQ(1, result1(decl, "PUSH 16\nPUSH 0\nPUSH 0\nPUSH 0\nCMPA A, B, M\nEXIT"));
	EXPECT_EQ(0, result1(decl, "PUSH 16\nPUSH 0\nPUSH 0\nPUSH 0\nCMPA A, B, M2\nEXIT"));
	// Start 1 with count 16 runs past the 16-bit array (11); comparing with an integer array gives
	// 12.
	EXPECT_EQ(kStatus - 11, result1(decl, "PUSH 16\nPUSH 1\nPUSH 0\nPUSH 0\nCMPA A, B, M\nEXIT"));
	EXPECT_EQ(kStatus - 12, result1(std::string(decl) + "\n.integer I[16]",
					"PUSH 1\nPUSH 0\nPUSH 0\nPUSH 0\nCMPA A, I, M\nEXIT"));
	print_cmp = 1;
	Exec e = execute(program1(decl, "PUSH 6\nPUSH 2\nPUSH 2\nPUSH 0\nCMPA A, B, M\nEXIT"));
	print_cmp = 0;
	// Bits 2..7 of A (111100) and B (111111) under M bits 0..5 (110000):
	// only the compared bits get a CMPA_2 line.
	EXPECT_EQ(1, e.exit_code);
	EXPECT_EQ("CMPA_1 a = 3c b = 3f mask = 30\nCMPA_2 a = 01 b = 01 mask = 01\nCMPA_2 a = 01 b = 01 mask = 01\n",
		  e.err);
}

TEST(StaplCompare, CompareDataDump)
{
	// print_compare_data dumps the selected bytes of B to stdout and is reset after the run.
	print_compare_data = 1;
	// 136 selected bits of B: 17 bytes; a space after 64 bits, a newline after 128.
	std::string decl = ".boolean A[136]\n.boolean B[136] = $" + std::string(34, '5') + "\n.boolean M[136] = $" +
			   std::string(34, 'F');
	Exec e = execute(program1(decl, "PUSH 136\nPUSH 0\nPUSH 0\nPUSH 0\nCMPA A, B, M\nEXIT"));
	print_compare_data = 0;
	std::string eight;
	for (int i = 0; i < 8; i++)
		eight += "55 ";
	// Bytes 1..8, an extra space, bytes 9..16, a newline, then byte 17 without a newline.
	EXPECT_EQ(eight + " " + eight + "\n55 ", e.out);
}

TEST(StaplLimits, StepsAndMemory)
{
	// The global limits are saved and restored so later tests keep the defaults.
	long long steps = jbi_step_limit;
	jbi_step_limit = 100000;
	Exec e = execute(program1("", "loop: JMP loop"));
	EXPECT_EQ(19, e.status);
	// A long copy costs one unit per 64 bits.
	e = execute(program1(".boolean A[8000000]\n.boolean B[8000000]",
			     "loop: PUSH 8000000\nPUSH 0\nPUSH 0\nCOPY A, B\nJMP loop"));
	// One COPY of 8,000,000 bits costs 125,000 units, more than the 100,000 allowed, so it stops
	// with 19 just as the empty loop does.
	EXPECT_EQ(19, e.status);
	jbi_step_limit = steps;
	// Declarations too large to allocate fail with 1 before any code runs.
	EXPECT_EQ(1, execute(program1(".boolean A[0x7FFFFFFF]", "PUSH 0\nEXIT")).status);
	EXPECT_EQ(1, execute(program1(".integer A[20000000]", "PUSH 0\nEXIT")).status);
	long mem = jbi_memory_limit;
	jbi_memory_limit = 1000;
	// With a 1000-byte limit, 8000 bits take all of it, and B's 8 bits push past it.
	EXPECT_EQ(1, execute(program1(".boolean A[8000]\n.boolean B[8]", "PUSH 0\nEXIT")).status);
	jbi_memory_limit = mem;
}

TEST(StaplMalformed, IllegalOpcodesAndOperands)
{
	auto f = program1("", "NOP\n.byte 0x3F");
	Exec e = execute(f);
	EXPECT_EQ(21, e.status);
	// NOP is one byte, so the fault is reported at the code start plus 1.
	EXPECT_EQ((long)be32_at(f, JBF_CODE_OFF(1)) + 1, e.address);
	EXPECT_EQ(21, execute(program1("", ".byte 0xC1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0")).status);
	// An instruction cut by the end of the code.
	EXPECT_EQ(4, execute(program1("", ".byte 0x40, 0, 0")).status);
	// A symbol index past the table.
	EXPECT_EQ(5, execute(program1(".integer X", ".byte 0x41, 0, 0, 0, 1")).status);
	// A TAP state or padding kind out of range.
	EXPECT_EQ(3, execute(program1("", "STATE 16")).status);
	EXPECT_EQ(3, execute(program1("", "PUSH 1\nPAD 4")).status);
	// A string offset past the file.
	EXPECT_EQ(2, execute(program1("", ".byte 0x55, 0x7F, 0, 0, 0")).status);
}

TEST(StaplMalformed, SymbolTable)
{
	auto f = program1(".integer ALPHA\n.integer BETA", "PUSH 0\nEXIT");
	uint32_t sym = be32_at(f, JBF_SYM_OFF(1));
	// Two symbols of one name (ignoring case): point BETA at ALPHA's name.
	auto g = f;
	// Entries are 16 bytes apart, so sym + 16 is BETA's name field; the duplicate is reported at
	// BETA's entry address.
	set_be32(g, sym + 16, be32_at(f, sym));
	Exec e = execute(g);
	EXPECT_EQ(6, e.status);
	EXPECT_EQ((long)sym + 16, e.address);
	// A name that is not a name: point at the string "0" (none here), use
	// an unknown attribute bit and a table past the end.
	g = f;
	// The word at +4 of the first entry set to 0x100 holds the unknown attribute bit, giving 3.
	set_be32(g, sym + 4, 0x100);
	EXPECT_EQ(3, execute(g).status);
	g = f;
	// A symbol count that runs past the file, or a name offset past it, gives 2.
	set_be32(g, JBF_SYM_COUNT(1), 1000000);
	EXPECT_EQ(2, execute(g).status);
	g = f;
	set_be32(g, sym, 0xFFFFFF00);
	EXPECT_EQ(2, execute(g).status);
	// Raw initial data beyond the data section.
	g = program1(".integer A[4] = 1, 2", "PUSH 0\nEXIT");
	sym = be32_at(g, JBF_SYM_OFF(1));
	// Words at +12 and +8 of A's entry describe its initial data; enlarging either past what the
	// file holds gives 2.
	set_be32(g, sym + 12, 4);
	EXPECT_EQ(2, execute(g).status);
	// A packed stream that states more than the array holds.
	g = program1(".integer A[4] packed = 1, 2", "PUSH 0\nEXIT");
	sym = be32_at(g, JBF_SYM_OFF(1));
	set_be32(g, sym + 8, 3);
	EXPECT_EQ(2, execute(g).status);
}

TEST(StaplMalformed, IllegalSymbolName)
{
	auto f = assemble(".format 1\n.note K \"9lives\"\n.integer X\nPUSH 0\nEXIT\n");
	uint32_t sym = be32_at(f, JBF_SYM_OFF(1));
	// The note value "9lives" is in the string pool: name X after it.
	uint32_t note = be32_at(f, JBF_NOTE_OFF(1));
	// The note entry's second word is the offset of "9lives"; a name starting with a digit fails
	// with 17.
	set_be32(f, sym, be32_at(f, note + 4));
	EXPECT_EQ(17, execute(f).status);
}

// MAIN always runs a and d, runs b unless it is set to 0, and runs c only when set nonzero; each
// of a, b and c appends its digit to R, and d exits with R.
const char kActions[] = R"(
.format 2
.integer R
.action MAIN "the usual" a, b recommended, c optional, d
.action SHORT a
.procedure a
	PUSHV R
	PUSH 10
	MUL
	PUSH 1
	ADD
	POPV R
	RET
.procedure b
	PUSHV R
	PUSH 10
	MUL
	PUSH 2
	ADD
	POPV R
	RET
.procedure c
	PUSHV R
	PUSH 10
	MUL
	PUSH 3
	ADD
	POPV R
	RET
.procedure d
	PUSHV R
	EXIT
)";

TEST(StaplActions, ProcedureSelectionByTheInitList)
{
	auto f = assemble(kActions);
	// a and b run by default, giving 12; C=1 adds c, giving 123, and b=0 with c=7 gives 13.
	EXPECT_EQ(12, execute(f, "MAIN").exit_code);
	EXPECT_EQ(123, execute(f, "main", {"C=1"}).exit_code);
	EXPECT_EQ(13, execute(f, "Main", {"b=0", "c=7"}).exit_code);
	EXPECT_EQ(12, execute(f, "MAIN", {"A=0", "D=0"}).exit_code); // neither: always run
	EXPECT_EQ(12, execute(f, "MAIN", {"C=1", "c=0"}).exit_code); // the last entry wins
	EXPECT_EQ(12, execute(f, "MAIN", {"C", "X=1"}).exit_code);   // no '=': ignored
	// Without EXIT the action ends with exit code 0.
	Exec e = execute(f, "SHORT");
	EXPECT_EQ(0, e.status);
	EXPECT_EQ(0, e.exit_code);
	// A format-2 file reports version 2.
	EXPECT_EQ(2, e.version);
	// An unknown, empty or null action gives 24.
	EXPECT_EQ(24, execute(f, "NONE").status);
	EXPECT_EQ(24, execute(f, "").status);
	EXPECT_EQ(24, execute(f, nullptr).status);
}

TEST(StaplActions, InitListSetsVariables)
{
	auto f = assemble(kActions);
	// The init list sets R regardless of case, so the digits append to 5, giving 5123.
	EXPECT_EQ(5123, execute(f, "MAIN", {"r=5", "C=1"}).exit_code);
	auto g = program1(".integer N\n.integer K const = 3", "PUSHV N\nPUSHV K\nADD\nEXIT");
	// The init list overrides even the const K: 42 + 9 = 45.
	EXPECT_EQ(45, execute(g, nullptr, {"N=42", "K=9"}).exit_code);
}

TEST(StaplActions, ProcedureMustReturnCleanly)
{
	auto f = assemble(".format 2\n.integer I\n.action A p\n.procedure p\nPUSH 1\nSPUSH\nRET\n");
	// A procedure that returns with a value still on the integer stack fails with 16, and one that
	// runs off its end fails with 4.
	EXPECT_EQ(16, execute(f, "A").status);
	f = assemble(".format 2\n.action A p\n.procedure p\nNOP\n");
	EXPECT_EQ(4, execute(f, "A").status);
}

TEST(StaplWorkspace, FixedWorkspaceAndTooSmallOne)
{
	auto f = program1("", "PUSH 3\nEXIT");
	std::vector<unsigned char> ws(640);
	long addr;
	int code = -1, ver;
	// With a caller-supplied workspace of 640 bytes the run succeeds, and the jbi_workspace global
	// is null afterwards.
	EXPECT_EQ(0, jbi_execute(f.data(), (long)f.size(), ws.data(), (long)ws.size(), nullptr, nullptr, 0, &addr,
				 &code, &ver));
	EXPECT_EQ(3, code);
	EXPECT_EQ(nullptr, jbi_workspace);
	// The same buffer declared as only 100 bytes is too small, so the run fails with 1.
	EXPECT_EQ(1, jbi_execute(f.data(), (long)f.size(), ws.data(), 100, nullptr, nullptr, 0, &addr, &code, &ver));
}

} // namespace
