// The byte-code assembler (docs/stapl.md, "The listing language").
#include "jbi/stapl/stapl_asm.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "jbi/stapl/jbi_format.h"
#include "jbi/stapl/jbi_stapl.h"

namespace {

// Operand kinds: v value, s symbol, a address (label), t TAP state,
// k padding kind, q quoted string.
struct Mnemonic {
	// Mnemonic as written in the listing, compared after upper-casing.
	const char *name;
	uint8_t op;
	// One character per operand, each encoded as a 4-byte big-endian word after the opcode byte;
	// "" means the instruction is the opcode byte alone.
	const char *operands;
};

// Searched linearly by instruction(); the order of entries does not matter.
const Mnemonic kMnemonics[] = {
	{"NOP", OP_NOP, ""},	    {"ADD", OP_ADD, ""},	 {"SUB", OP_SUB, ""},
	{"MUL", OP_MUL, ""},	    {"DIV", OP_DIV, ""},	 {"MOD", OP_MOD, ""},
	{"AND", OP_AND, ""},	    {"OR", OP_OR, ""},		 {"XOR", OP_XOR, ""},
	{"NOT", OP_NOT, ""},	    {"NEG", OP_NEG, ""},	 {"SHL", OP_SHL, ""},
	{"SHR", OP_SHR, ""},	    {"EQ", OP_EQ, ""},		 {"NE", OP_NE, ""},
	{"LT", OP_LT, ""},	    {"LE", OP_LE, ""},		 {"GT", OP_GT, ""},
	{"CMPB", OP_CMPB, ""},	    {"GE", OP_GE, ""},		 {"LNOT", OP_LNOT, ""},
	{"LAND", OP_LAND, ""},	    {"LOR", OP_LOR, ""},	 {"ABS", OP_ABS, ""},
	{"LOG2", OP_LOG2, ""},	    {"SQRT", OP_SQRT, ""},	 {"DUP", OP_DUP, ""},
	{"DROP", OP_DROP, ""},	    {"SWAP", OP_SWAP, ""},	 {"SPUSH", OP_SPUSH, ""},
	{"RET", OP_RET, ""},	    {"EXIT", OP_EXIT, ""},	 {"PRTI", OP_PRTI, ""},
	{"PRTC", OP_PRTC, ""},	    {"PRINT", OP_PRINT, ""},	 {"PUSH", OP_PUSH, "v"},
	{"PUSHV", OP_PUSHV, "s"},   {"POPV", OP_POPV, "s"},	 {"PUSHE", OP_PUSHE, "s"},
	{"POPE", OP_POPE, "s"},	    {"PUSHS", OP_PUSHS, "s"},	 {"POPS", OP_POPS, "s"},
	{"JMP", OP_JMP, "a"},	    {"JZ", OP_JZ, "a"},		 {"JNZ", OP_JNZ, "a"},
	{"CALL", OP_CALL, "a"},	    {"NEXT", OP_NEXT, "s"},	 {"SPOP", OP_SPOP, "s"},
	{"STATE", OP_STATE, "t"},   {"WAITC", OP_WAITC, "t"},	 {"WAITU", OP_WAITU, "t"},
	{"DRSTOP", OP_DRSTOP, "t"}, {"IRSTOP", OP_IRSTOP, "t"},	 {"PAD", OP_PAD, "k"},
	{"DRSCAN", OP_DRSCAN, "s"}, {"IRSCAN", OP_IRSCAN, "s"},	 {"PRTS", OP_PRTS, "q"},
	{"EXPI", OP_EXPI, "q"},	    {"SIZE", OP_SIZE, "s"},	 {"FOR", OP_FOR, "sa"},
	{"PADA", OP_PADA, "ks"},    {"DRSWAP", OP_DRSWAP, "ss"}, {"IRSWAP", OP_IRSWAP, "ss"},
	{"COPY", OP_COPY, "ss"},    {"COPYR", OP_COPYR, "ss"},	 {"EXPB", OP_EXPB, "qs"},
	{"CMPA", OP_CMPA, "sss"},
};

// A TAP state operand is this table's index, so "DRPAUSE" encodes as 6. A plain number is accepted
// too.
const char *const kStates[16] = {"RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT",   "DREXIT1",
				 "DRPAUSE", "DREXIT2", "DRUPDATE", "IRSELECT",	"IRCAPTURE", "IRSHIFT",
				 "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};
// Padding-kind names; a PAD or PADA operand encodes as the index here.
const char *const kPads[4] = {"PREDR", "POSTDR", "PREIR", "POSTIR"};

// Applied to names used as map keys, so symbols, labels, procedures and actions are matched
// ignoring ASCII case.
std::string upper(std::string s)
{
	for (char &c : s)
		c = (char)toupper((unsigned char)c);
	return s;
}

struct Token {
	// The kind separates a quoted "," or ":" from the punctuation of the same text; several checks
	// test both the kind and the text.
	enum Kind { WORD, STRING, PUNCT } kind;
	std::string text;
};

// Thrown by fail and caught only in Assembler::run, which pairs the message with the current
// line_.
struct Failure {
	std::string message;
};

[[noreturn]] void fail(const std::string &m) { throw Failure{m}; }

// Splits one line into tokens. A ';' outside quotes ends the line as a comment. In strings, \n and
// \t are escapes and any other escaped character is taken literally, so \" gives a quote. Words
// stop at whitespace or any of , = [ ] : " ;, so "L1:NOP" yields L1, :, NOP. Characters such as $,
// #, - and . stay inside words.
std::vector<Token> tokenize(const std::string &line)
{
	std::vector<Token> t;
	size_t i = 0;
	while (i < line.size()) {
		char c = line[i];
		if (c == ';')
			break;
		if (isspace((unsigned char)c)) {
			i++;
		} else if (c == '"') {
			std::string s;
			for (i++;; i++) {
				if (i >= line.size())
					fail("unterminated string");
				if (line[i] == '"')
					break;
				if (line[i] == '\\') {
					if (++i >= line.size())
						fail("unterminated string");
					char e = line[i];
					s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
				} else {
					s += line[i];
				}
			}
			i++;
			t.push_back({Token::STRING, s});
		} else if (strchr(",=[]:", c)) {
			t.push_back({Token::PUNCT, std::string(1, c)});
			i++;
		} else {
			size_t j = i;
			while (j < line.size() && !isspace((unsigned char)line[j]) && !strchr(",=[]:\";", line[j]))
				j++;
			t.push_back({Token::WORD, line.substr(i, j - i)});
			i = j;
		}
	}
	return t;
}

bool is_ident(const std::string &s)
{
	// Identifiers are 1..JBF_NAME_MAX letters, digits or underscores and must not start with a
	// digit.
	if (s.empty() || s.size() > JBF_NAME_MAX || isdigit((unsigned char)s[0]))
		return false;
	for (char c : s)
		if (!isalnum((unsigned char)c) && c != '_')
			return false;
	return true;
}

// Accepts an optional sign, then a 0x or 0b prefix or decimal. The magnitude must fit in 32 bits
// and the result be at least INT32_MIN, so both -1 and 4294967295 pass. Callers truncate to
// uint32_t, where those two encode alike.
bool parse_number(const std::string &s, int64_t *v)
{
	if (s.empty())
		return false;
	const char *p = s.c_str();
	bool neg = *p == '-';
	if (neg || *p == '+')
		p++;
	int base = 10;
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
		base = 16;
		p += 2;
	} else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
		base = 2;
		p += 2;
	}
	if (!*p)
		return false;
	char *end;
	errno = 0;
	unsigned long long u = strtoull(p, &end, base);
	// The isalnum test rejects text that strtoull would otherwise take, such as a second sign:
	// "--5" or "0x-1".
	if (*end || errno || u > 0xFFFFFFFFull || !isalnum((unsigned char)*p))
		return false;
	int64_t x = neg ? -(int64_t)u : (int64_t)u;
	if (x < INT32_MIN)
		return false;
	*v = x;
	return true;
}

struct Symbol {
	std::string name;
	// value is the scalar's initial value. For an array with an initial value, build() overwrites
	// it with that value's offset in the data section. size stays 1 for scalars.
	uint32_t attr = 0, size = 1, value = 0;
	std::vector<uint8_t> init; // array initial bytes (before packing)
	bool has_init = false, packed = false;
};

struct Link {
	std::string proc;
	uint32_t attr;
};

struct Action {
	std::string name, description;
	bool has_description = false;
	// Procedures in the order the action runs them, each with its OPTIONAL/RECOMMENDED bits.
	std::vector<Link> chain;
	// Kept so that an undefined procedure found during build() is reported at the .action line.
	int line;
};

struct Fixup {
	// Offset in code_ of the 4-byte address operand that build() patches with the label's offset.
	size_t at;
	std::string label;
	int line;
};

// Holds all state of one assembly; stapl_assemble creates a fresh instance for each listing.
class Assembler {
public:
	bool run(const std::string &text, std::vector<uint8_t> *out, stapl_asm_error *err);

private:
	int version_ = 2;
	// anything_ becomes true at the first label, directive or instruction, which is what makes a
	// later .format fail.
	bool version_set_ = false, anything_ = false;
	int line_ = 0;
	std::vector<std::pair<uint32_t, uint32_t>> notes_;
	std::vector<Symbol> symbols_;
	// Upper-case name to position in symbols_. That position is also the number a symbol operand
	// encodes and the symbol's row in the file's symbol table.
	std::map<std::string, size_t> symbol_index_;
	// Upper-case label to the code offset where it was defined; every procedure also defines one,
	// so CALL can name it.
	std::map<std::string, uint32_t> labels_;
	std::map<std::string, uint32_t> procedures_; // upper-case name -> code offset
	// Upper-case key to the procedure name as first spelled; that spelling is what goes into the
	// procedure table.
	std::map<std::string, std::string> procedure_names_;
	std::vector<Action> actions_;
	std::vector<Fixup> fixups_;
	std::vector<uint8_t> code_;
	// Pool of NUL-terminated strings; every name and text field in the file is an offset into it.
	std::string strings_;
	std::map<std::string, uint32_t> string_index_;

	// Deduplicates strings: interning "A" then "BC" gives offsets 0 and 2, and "A" again returns
	// 0. An embedded NUL is refused because it would cut the string short when read back.
	uint32_t intern(const std::string &s)
	{
		if (s.find('\0') != std::string::npos)
			fail("a string cannot hold a NUL");
		auto it = string_index_.find(s);
		if (it != string_index_.end())
			return it->second;
		uint32_t off = (uint32_t)strings_.size();
		strings_ += s;
		strings_ += '\0';
		string_index_[s] = off;
		return off;
	}
	void line(const std::string &text);
	void directive(const std::vector<Token> &t, size_t i);
	void declare(const std::vector<Token> &t, size_t i, bool boolean);
	void instruction(const std::vector<Token> &t, size_t i);
	void label(const std::string &name, uint32_t at);
	std::vector<uint8_t> build();
};

// Appends a big-endian word: 0x01020304 becomes bytes 01 02 03 04.
void put32(std::vector<uint8_t> &b, uint32_t v)
{
	for (int k = 3; k >= 0; k--)
		b.push_back((uint8_t)(v >> (8 * k)));
}

// Overwrites four existing bytes at 'at' with the same big-endian layout as put32.
void set32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
	for (int k = 0; k < 4; k++)
		b[at + k] = (uint8_t)(v >> (8 * (3 - k)));
}

std::string text_of(const Token &t)
{
	if (t.kind == Token::PUNCT)
		fail("expected a word or a string, found '" + t.text + "'");
	return t.text;
}

// The label marks code_.size() at definition, the offset of the next emitted byte. Redefinition is
// checked ignoring case.
void Assembler::label(const std::string &name, uint32_t at)
{
	if (!is_ident(name))
		fail("bad label name '" + name + "'");
	if (!labels_.emplace(upper(name), at).second)
		fail("label '" + name + "' defined twice");
}

// Parses NAME [ '[' N ']' ] { CONST | PACKED } [ = VALUE ] and appends the symbol. Symbols must be
// declared before any instruction names them, since operands are resolved at once.
void Assembler::declare(const std::vector<Token> &t, size_t i, bool boolean)
{
	if (i >= t.size() || t[i].kind != Token::WORD || !is_ident(t[i].text))
		fail("expected a variable name");
	Symbol s;
	s.name = t[i++].text;
	bool array = false;
	// An array size of 0 is accepted.
	if (i < t.size() && t[i].text == "[" && t[i].kind == Token::PUNCT) {
		int64_t n;
		if (i + 2 >= t.size() || !parse_number(t[i + 1].text, &n) || n < 0 || t[i + 2].text != "]")
			fail("expected an array size as [N]");
		s.size = (uint32_t)n;
		array = true;
		i += 3;
	}
	s.attr = boolean ? (array ? JBF_T_BOOL_ARRAY : JBF_T_BOOL) : (array ? JBF_T_INT_ARRAY : JBF_T_INT);
	// PACKED is accepted only on arrays; on a scalar it fails as an unknown attribute.
	while (i < t.size() && t[i].kind == Token::WORD) {
		std::string f = upper(t[i].text);
		if (f == "CONST")
			s.attr |= JBF_A_CONST;
		else if (f == "PACKED" && array)
			s.packed = true;
		else
			fail("unknown attribute '" + t[i].text + "'");
		i++;
	}
	if (i < t.size()) {
		if (t[i].text != "=" || i + 1 >= t.size())
			fail("expected '= VALUE'");
		i++;
		if (!array) {
			int64_t v;
			if (!parse_number(t[i].text, &v) || i + 1 != t.size())
				fail("expected one number as the initial value");
			// A boolean scalar stores 0 or 1, whatever nonzero number was given.
			s.value = boolean ? (v != 0) : (uint32_t)v;
		} else if (boolean) {
			// A $ literal gives 4 bits per hex digit and a # literal 1 bit per digit. The
			// rightmost digit holds bit 0, so on an 8-bit array "$A5" builds the byte 0xA5.
			std::string lit = text_of(t[i]);
			if (i + 1 != t.size() || lit.size() < 2 || (lit[0] != '$' && lit[0] != '#'))
				fail("expected $HEX or #BINARY as the initial value");
			int per = lit[0] == '$' ? 4 : 1;
			// One byte per 8 elements, rounded up; the 64-bit sum keeps a size near 2^32 from
			// wrapping.
			s.init.assign(((uint64_t)s.size + 7) / 8, 0);
			uint64_t bit = 0;
			for (size_t k = lit.size(); k-- > 1; bit += per) {
				char c = (char)toupper((unsigned char)lit[k]);
				int d = per == 4 ? (isxdigit((unsigned char)c)
							    ? (isdigit((unsigned char)c) ? c - '0' : c - 'A' + 10)
							    : -1)
						 : (c == '0' || c == '1' ? c - '0' : -1);
				if (d < 0)
					fail(std::string("bad digit '") + lit[k] + "' in the initial value");
				for (int b = 0; b < per; b++) {
					if (!((d >> b) & 1))
						continue;
					// Only set bits are checked against the size, so extra leading zero digits are
					// allowed: "$0F" fits a 4-bit array.
					if (bit + b >= s.size)
						fail("initial value longer than the array");
					s.init[(bit + b) / 8] |= (uint8_t)(1u << ((bit + b) % 8));
				}
			}
			s.has_init = true;
		} else {
			// An integer array takes a comma-separated list. Missing elements become 0, and each
			// element is stored as a 4-byte big-endian word.
			std::vector<int64_t> values;
			for (;;) {
				int64_t v;
				if (i >= t.size() || !parse_number(t[i].text, &v))
					fail("expected a number in the initial values");
				values.push_back(v);
				if (++i == t.size())
					break;
				if (t[i].text != ",")
					fail("expected ',' between initial values");
				i++;
			}
			if (values.size() > s.size)
				fail("more initial values than the array holds");
			for (uint32_t k = 0; k < s.size; k++)
				put32(s.init, k < values.size() ? (uint32_t)values[k] : 0);
			s.has_init = true;
		}
	}
	std::string key = upper(s.name);
	// The duplicate check comes after the whole declaration is parsed, so a malformed initializer
	// is reported before a redeclaration.
	if (symbol_index_.count(key))
		fail("variable '" + s.name + "' declared twice");
	symbol_index_[key] = symbols_.size();
	symbols_.push_back(s);
}

void Assembler::directive(const std::vector<Token> &t, size_t i)
{
	std::string d = upper(t[i++].text);
	if (d == ".FORMAT") {
		int64_t v;
		if (i + 1 != t.size() || !parse_number(t[i].text, &v) || (v != 1 && v != 2))
			fail("expected .format 1 or .format 2");
		// .format may appear once and only before anything else; otherwise the default format 2 is
		// already in effect.
		if (version_set_ || anything_)
			fail(".format must come first, once");
		version_ = (int)v;
		version_set_ = true;
		return;
	}
	anything_ = true;
	if (d == ".NOTE") {
		if (i + 2 != t.size())
			fail("expected .note KEY VALUE");
		// Key and value may each be a word or a quoted string; both go into the string pool.
		uint32_t k = intern(text_of(t[i])), v = intern(text_of(t[i + 1]));
		notes_.push_back({k, v});
	} else if (d == ".INTEGER" || d == ".BOOLEAN") {
		declare(t, i, d == ".BOOLEAN");
	} else if (d == ".PROCEDURE") {
		if (version_ != 2)
			fail("procedures belong to format 2");
		if (i + 1 != t.size() || !is_ident(t[i].text))
			fail("expected .procedure NAME");
		std::string key = upper(t[i].text);
		if (procedures_.count(key))
			fail("procedure '" + t[i].text + "' defined twice");
		// A procedure starts at the current code offset and also defines a label of that name, so
		// CALL can target it.
		procedures_[key] = (uint32_t)code_.size();
		procedure_names_[key] = t[i].text;
		label(t[i].text, (uint32_t)code_.size());
	} else if (d == ".ACTION") {
		if (version_ != 2)
			fail("actions belong to format 2");
		Action a;
		a.line = line_;
		if (i >= t.size() || !is_ident(t[i].text))
			fail("expected .action NAME [\"DESCRIPTION\"] PROCEDURE [optional|recommended], ...");
		a.name = t[i++].text;
		if (i < t.size() && t[i].kind == Token::STRING) {
			a.description = t[i++].text;
			a.has_description = true;
		}
		// Each link is a procedure name followed by optional OPTIONAL/RECOMMENDED words. Links are
		// separated by commas, and a trailing comma is rejected.
		while (i < t.size()) {
			if (!is_ident(t[i].text))
				fail("expected a procedure name");
			Link l{t[i++].text, 0};
			while (i < t.size() && t[i].kind == Token::WORD) {
				std::string f = upper(t[i++].text);
				if (f == "OPTIONAL")
					l.attr |= JBF_PROC_OPTIONAL;
				else if (f == "RECOMMENDED")
					l.attr |= JBF_PROC_RECOMMENDED;
				else
					fail("expected optional or recommended, found '" + t[i - 1].text + "'");
			}
			a.chain.push_back(l);
			if (i < t.size() && t[i].text != ",")
				fail("expected ',' between procedures");
			if (i < t.size() && ++i == t.size())
				fail("expected a procedure after ','");
		}
		for (const Action &b : actions_)
			if (upper(b.name) == upper(a.name))
				fail("action '" + a.name + "' defined twice");
		actions_.push_back(a);
	} else if (d == ".BYTE") {
		for (;;) {
			int64_t v;
			if (i >= t.size() || !parse_number(t[i].text, &v) || v < 0 || v > 255)
				fail("expected bytes 0..255");
			code_.push_back((uint8_t)v);
			if (++i == t.size())
				break;
			if (t[i++].text != ",")
				fail("expected ',' between bytes");
		}
	} else {
		fail("unknown directive '" + t[i - 1].text + "'");
	}
}

// Emits the opcode byte and then one 4-byte operand per operand character, with commas required
// between operands. For example, "FOR i, top" emits OP_FOR, i's symbol number, and four zero bytes
// that build() later patches with top's offset.
void Assembler::instruction(const std::vector<Token> &t, size_t i)
{
	anything_ = true;
	std::string m = upper(text_of(t[i++]));
	const Mnemonic *mn = nullptr;
	for (const Mnemonic &x : kMnemonics)
		if (m == x.name)
			mn = &x;
	if (!mn)
		fail("unknown instruction '" + t[i - 1].text + "'");
	size_t n = strlen(mn->operands);
	code_.push_back(mn->op);
	for (size_t k = 0; k < n; k++) {
		if (k > 0) {
			if (i >= t.size() || t[i].text != ",")
				fail(std::string(mn->name) + " takes " + std::to_string(n) + " operands");
			i++;
		}
		if (i >= t.size())
			fail(std::string(mn->name) + " takes " + std::to_string(n) + " operands");
		const Token &o = t[i++];
		uint32_t v = 0;
		int64_t num;
		switch (mn->operands[k]) {
		case 'v':
			if (!parse_number(o.text, &num) || o.kind != Token::WORD)
				fail("expected a number, found '" + o.text + "'");
			v = (uint32_t)num;
			break;
		case 's': {
			auto it = symbol_index_.find(upper(o.text));
			if (it == symbol_index_.end())
				fail("undeclared variable '" + o.text + "'");
			v = (uint32_t)it->second;
			break;
		}
		case 'a':
			// A numeric address is used as given. A label leaves a zero word and a fixup at the
			// position put32 is about to write, so labels may be used before they are defined.
			if (parse_number(o.text, &num)) {
				v = (uint32_t)num;
			} else {
				if (!is_ident(o.text))
					fail("expected a label, found '" + o.text + "'");
				fixups_.push_back({code_.size(), upper(o.text), line_});
			}
			break;
		case 't':
		case 'k': {
			const char *const *names = mn->operands[k] == 't' ? kStates : kPads;
			int count = mn->operands[k] == 't' ? 16 : 4;
			int found = -1;
			for (int s = 0; s < count; s++)
				if (upper(o.text) == names[s])
					found = s;
			// A name from the table wins; otherwise a number is taken as the state or kind index.
			if (found < 0 && parse_number(o.text, &num))
				found = (int)num;
			if (found < 0)
				fail(std::string("expected a ") + (count == 16 ? "TAP state" : "padding kind") +
				     ", found '" + o.text + "'");
			v = (uint32_t)found;
			break;
		}
		case 'q':
			if (o.kind != Token::STRING)
				fail("expected a quoted string");
			v = intern(o.text);
			break;
		}
		put32(code_, v);
	}
	if (i != t.size())
		fail(std::string(mn->name) + " takes " + std::to_string(n) + " operands");
}

// Any number of leading "NAME:" pairs define labels at the current offset. What follows is a
// directive if it starts with '.', otherwise an instruction.
void Assembler::line(const std::string &text)
{
	std::vector<Token> t = tokenize(text);
	size_t i = 0;
	while (i + 1 < t.size() && t[i].kind == Token::WORD && t[i + 1].text == ":" && t[i + 1].kind == Token::PUNCT) {
		label(t[i].text, (uint32_t)code_.size());
		anything_ = true;
		i += 2;
	}
	if (i >= t.size())
		return;
	if (t[i].kind == Token::WORD && t[i].text[0] == '.')
		directive(t, i);
	else
		instruction(t, i);
}

// Resolves labels, interns all remaining names, builds the data section, and then lays out the
// header, strings, notes, symbols, actions, procedures, data, code, padding and CRC, in that
// order.
std::vector<uint8_t> Assembler::build()
{
	const int v = version_;
	const uint32_t hdr = JBF_HEADER_SIZE(v);
	// Labels.
	for (const Fixup &f : fixups_) {
		auto it = labels_.find(f.label);
		if (it == labels_.end()) {
			line_ = f.line;
			fail("undefined label '" + f.label + "'");
		}
		set32(code_, f.at, it->second);
	}
	// Names first, so that every string is in the pool before it is laid out.
	std::vector<uint32_t> sym_names, act_names, act_desc;
	for (const Symbol &s : symbols_)
		sym_names.push_back(intern(s.name));
	struct ProcEntry {
		uint32_t name, code, attr;
	};
	std::vector<ProcEntry> procs;
	std::vector<std::pair<uint32_t, uint32_t>> act_chain;
	for (const Action &a : actions_) {
		act_names.push_back(intern(a.name));
		act_desc.push_back(a.has_description ? intern(a.description) : JBF_NONE);
		// Each action records where its links start in the procedure table and how many there are.
		// A procedure used by two actions therefore gets two entries.
		act_chain.push_back({(uint32_t)procs.size(), (uint32_t)a.chain.size()});
		for (const Link &l : a.chain) {
			auto it = procedures_.find(upper(l.proc));
			if (it == procedures_.end()) {
				line_ = a.line;
				fail("action '" + a.name + "' names undefined procedure '" + l.proc + "'");
			}
			procs.push_back({intern(procedure_names_[upper(l.proc)]), it->second, l.attr});
		}
	}
	// Data section: initial values, packed when asked.
	std::vector<uint8_t> data;
	for (Symbol &s : symbols_) {
		if (!s.has_init)
			continue;
		// The symbol's value becomes the offset of its initial value within the data section. The
		// init field of attr records whether those bytes are raw or compressed with
		// stapl_compress.
		s.value = (uint32_t)data.size();
		if (s.packed) {
			std::vector<uint8_t> p = stapl_compress(s.init.data(), s.init.size(), v);
			data.insert(data.end(), p.begin(), p.end());
			s.attr |= JBF_INIT_PACKED << JBF_INIT_SHIFT;
		} else {
			data.insert(data.end(), s.init.begin(), s.init.end());
			s.attr |= JBF_INIT_RAW << JBF_INIT_SHIFT;
		}
	}

	// The header is zero-filled here and its offset and count fields are set only after the layout
	// is known.
	std::vector<uint8_t> f(hdr, 0);
	// stapl_fix_crc infers the format from byte 3 of this word, its lowest byte in big-endian
	// order.
	set32(f, 0, JBF_MAGIC | (uint32_t)(v - 1));
	uint64_t str_off = f.size();
	f.insert(f.end(), strings_.begin(), strings_.end());
	uint64_t note_off = f.size();
	for (auto &n : notes_) {
		put32(f, n.first);
		put32(f, n.second);
	}
	uint64_t sym_off = f.size();
	for (size_t k = 0; k < symbols_.size(); k++) {
		put32(f, sym_names[k]);
		put32(f, symbols_[k].attr);
		put32(f, symbols_[k].size);
		put32(f, symbols_[k].value);
	}
	uint64_t act_off = f.size();
	for (size_t k = 0; k < actions_.size(); k++) {
		put32(f, act_names[k]);
		put32(f, act_desc[k]);
		put32(f, act_chain[k].first);
		put32(f, act_chain[k].second);
	}
	uint64_t proc_off = f.size();
	for (const ProcEntry &p : procs) {
		put32(f, p.name);
		put32(f, p.code);
		put32(f, p.attr);
	}
	uint64_t data_off = f.size();
	f.insert(f.end(), data.begin(), data.end());
	uint64_t code_off = f.size();
	f.insert(f.end(), code_.begin(), code_.end());
	// At least the smallest byte-code file, CRC included.
	while (f.size() + 2 < JBF_MIN_SIZE)
		f.push_back(0);
	uint64_t crc_off = f.size();
	// Keeps every offset below 2^31 so that it fits both the 32-bit fields and the long that
	// jbi_crc16 takes. line_ is cleared because the failure belongs to no single line.
	if (crc_off > 0x7FFFFFF0u) {
		line_ = 0;
		fail("file too large");
	}
	set32(f, JBF_STR_OFF(v), (uint32_t)str_off);
	set32(f, JBF_NOTE_OFF(v), (uint32_t)note_off);
	set32(f, JBF_NOTE_COUNT(v), (uint32_t)notes_.size());
	set32(f, JBF_SYM_OFF(v), (uint32_t)sym_off);
	set32(f, JBF_SYM_COUNT(v), (uint32_t)symbols_.size());
	set32(f, JBF_DATA_OFF(v), (uint32_t)data_off);
	set32(f, JBF_DATA_LEN(v), (uint32_t)data.size());
	set32(f, JBF_CODE_OFF(v), (uint32_t)code_off);
	set32(f, JBF_CODE_LEN(v), (uint32_t)code_.size());
	set32(f, JBF_CRC_OFF(v), (uint32_t)crc_off);
	if (v == 2) {
		set32(f, JBF_ACT_OFF, (uint32_t)act_off);
		set32(f, JBF_ACT_COUNT, (uint32_t)actions_.size());
		set32(f, JBF_PROC_OFF, (uint32_t)proc_off);
		set32(f, JBF_PROC_COUNT, (uint32_t)procs.size());
	}
	// The CRC covers every byte before crc_off and is appended high byte first as the file's last
	// two bytes.
	unsigned short crc = jbi_crc16(f.data(), (long)crc_off);
	f.push_back((uint8_t)(crc >> 8));
	f.push_back((uint8_t)crc);
	return f;
}

bool Assembler::run(const std::string &text, std::vector<uint8_t> *out, stapl_asm_error *err)
{
	try {
		size_t pos = 0;
		// Using <= processes a final line with no newline. A trailing newline yields one extra
		// empty line, which only advances line_.
		while (pos <= text.size()) {
			size_t end = text.find('\n', pos);
			if (end == std::string::npos)
				end = text.size();
			line_++;
			std::string l = text.substr(pos, end - pos);
			// A trailing carriage return is dropped, so CRLF listings assemble the same way.
			if (!l.empty() && l.back() == '\r')
				l.pop_back();
			line(l);
			pos = end + 1;
		}
		*out = build();
		return true;
	} catch (const Failure &f) {
		// line_ holds the line that failed, or for build() errors the referring line, or 0.
		err->line = line_;
		err->message = f.message;
		return false;
	}
}

} // namespace

bool stapl_assemble(const std::string &listing, std::vector<uint8_t> *out, stapl_asm_error *err)
{
	Assembler a;
	return a.run(listing, out, err);
}

// Recomputes the CRC at the offset stored in the header and writes it in place, for a file whose
// bytes were changed after assembly. It returns false when the file is shorter than JBF_MIN_SIZE
// or the two CRC bytes would lie past its end.
bool stapl_fix_crc(std::vector<uint8_t> &file)
{
	if (file.size() < JBF_MIN_SIZE)
		return false;
	int v = (file[3] & 0xFF) == 1 ? 2 : 1;
	uint32_t off = (uint32_t)file[JBF_CRC_OFF(v)] << 24 | (uint32_t)file[JBF_CRC_OFF(v) + 1] << 16 |
		       (uint32_t)file[JBF_CRC_OFF(v) + 2] << 8 | file[JBF_CRC_OFF(v) + 3];
	if ((uint64_t)off + 2 > file.size())
		return false;
	unsigned short crc = jbi_crc16(file.data(), (long)off);
	file[off] = (uint8_t)(crc >> 8);
	file[off + 1] = (uint8_t)crc;
	return true;
}
