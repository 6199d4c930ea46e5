// The file functions: CRC check, file information, notes, actions.
#include <string.h>

#include "jbi/stapl/jbi_internal.h"
#include "jbi/stapl/jbi_stapl.h"

using jbi::File;

namespace {

// Lookup table for jbi_crc16, built at compile time: entry i is the CRC register after byte value
// i has been shifted through eight reflected steps.
struct CrcTable {
	unsigned short t[256];
	constexpr CrcTable() : t()
	{
		for (unsigned i = 0; i < 256; i++) {
			unsigned c = i;
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? (c >> 1) ^ 0x8408u : c >> 1;
			t[i] = (unsigned short)c;
		}
	}
};
// Being constexpr, the table is complete before any call, so no start-up code or ordering between
// translation units is involved.
constexpr CrcTable kCrc;

} // namespace

// Covers the first 'length' bytes; a length of zero or less leaves the register at 0xFFFF, so the
// complemented result is 0.
unsigned short jbi_crc16(const unsigned char *data, long length)
{
	// Reflected CCITT polynomial, LSB first, initial 0xFFFF, complemented:
	// the table does eight of the bit steps at once.
	unsigned crc = 0xFFFF;
	for (long i = 0; i < length; i++)
		crc = (crc >> 8) ^ kCrc.t[(crc ^ data[i]) & 0xFF];
	return (unsigned short)(~crc & 0xFFFF);
}

// The CRC covers bytes [0, off), where off is read from a header field, and is stored big-endian
// in the two bytes at off. The stored word and anything after it are outside the sum. Either out
// pointer may be null; both are filled whenever the field can be read, including on a mismatch.
int jbi_check_crc(const unsigned char *program, long program_size, unsigned short *expected_crc,
		  unsigned short *actual_crc)
{
	File f;
	uint32_t off;
	// The span check keeps both CRC bytes inside the file before they are read.
	if (!jbi::open_file(program, program_size, &f) || !jbi::word(f, JBF_CRC_OFF(f.version), &off) ||
	    !jbi::span(f, off, 2))
		return JBIC_IO_ERROR;
	unsigned short stored = (unsigned short)(program[off] << 8 | program[off + 1]);
	unsigned short actual = jbi_crc16(program, (long)off);
	if (expected_crc)
		*expected_crc = stored;
	if (actual_crc)
		*actual_crc = actual;
	return stored == actual ? JBIC_SUCCESS : JBIC_CRC_ERROR;
}

// Only format 2 carries action and procedure counts; for format 1 those outputs are left
// untouched. Counts above 0x7FFFFFFF are clamped rather than turned negative by the int cast.
int jbi_get_file_info(const unsigned char *program, long program_size, int *format_version, int *action_count,
		      int *procedure_count)
{
	File f;
	if (!jbi::open_file(program, program_size, &f))
		return JBIC_IO_ERROR;
	if (f.version == 2) {
		uint32_t a, p;
		if (!jbi::word(f, JBF_ACT_COUNT, &a) || !jbi::word(f, JBF_PROC_COUNT, &p))
			return JBIC_IO_ERROR;
		if (action_count)
			*action_count = (int)(a > 0x7FFFFFFF ? 0x7FFFFFFF : a);
		if (procedure_count)
			*procedure_count = (int)(p > 0x7FFFFFFF ? 0x7FFFFFFF : p);
	}
	if (format_version)
		*format_version = f.version;
	return JBIC_SUCCESS;
}

namespace {

// Key and value of note 'i'; false when the entry or its strings are not
// wholly inside the file.
bool note_at(const File &f, uint64_t i, const char **key, const char **value)
{
	uint32_t table, k, v;
	// Entry offsets are summed in 64 bits, so table + i * 8 cannot wrap and word() rejects every
	// entry that runs past the end.
	if (!jbi::word(f, JBF_NOTE_OFF(f.version), &table) || !jbi::word(f, (uint64_t)table + i * JBF_NOTE_SIZE, &k) ||
	    !jbi::word(f, (uint64_t)table + i * JBF_NOTE_SIZE + 4, &v))
		return false;
	*key = jbi::string(f, k);
	*value = jbi::string(f, v);
	return *key && *value;
}

} // namespace

// Works in two modes. With 'index', it returns note *index and advances it, so a caller loops from
// 0 until JBIC_UNEXPECTED_END. Without it, it returns the value of the first note whose key
// matches 'key', ignoring case. key_max and value_max are the buffer sizes given to jbi_strncpy.
int jbi_get_note_sized(const unsigned char *program, long program_size, long *index, char *key, int key_max,
		       char *value, int value_max)
{
	File f;
	uint32_t count;
	if (!jbi::open_file(program, program_size, &f) || !jbi::word(f, JBF_NOTE_COUNT(f.version), &count))
		return JBIC_IO_ERROR;
	const char *k, *v;
	if (index) {
		// An index that is out of range ends an iteration with UNEXPECTED_END; a damaged entry
		// gives IO_ERROR instead.
		if (*index < 0 || (uint64_t)*index >= count)
			return JBIC_UNEXPECTED_END;
		if (!note_at(f, (uint64_t)*index, &k, &v))
			return JBIC_IO_ERROR;
		if (key)
			jbi_strncpy(key, k, key_max);
		if (value)
			jbi_strncpy(value, v, value_max);
		++*index;
		return JBIC_SUCCESS;
	}
	if (!key)
		return JBIC_UNEXPECTED_END;
	for (uint64_t i = 0; i < count; i++) {
		if (!note_at(f, i, &k, &v))
			return JBIC_IO_ERROR;
		if (jbi_stricmp(k, key) == 0) {
			if (value)
				jbi_strncpy(value, v, value_max);
			return JBIC_SUCCESS;
		}
	}
	return JBIC_UNEXPECTED_END;
}

// One size is used for both buffers.
int jbi_get_note(const unsigned char *program, long program_size, long *index, char *key, char *value, int max_length)
{
	return jbi_get_note_sized(program, program_size, index, key, max_length, value, max_length);
}

// Only the nodes are freed; their names point into the program buffer.
void jbi_free_procinfo(struct JBI_PROCINFO *list)
{
	while (list) {
		JBI_PROCINFO *next = list->next;
		jbi_free(list);
		list = next;
	}
}

// Works for format 2 only, with index counted from 0. name and description point into the program
// buffer and stay valid as long as it does; description is null when the entry holds JBF_NONE. The
// list is in chain order and is released with jbi_free_procinfo.
int jbi_get_action_info(const unsigned char *program, long program_size, int index, char **name, char **description,
			struct JBI_PROCINFO **procedure_list)
{
	File f;
	uint32_t n_act, n_proc;
	uint64_t act_table, proc_table;
	if (procedure_list)
		*procedure_list = nullptr;
	if (!jbi::open_file(program, program_size, &f) || f.version != 2 || !jbi::word(f, JBF_ACT_COUNT, &n_act) ||
	    !jbi::word(f, JBF_PROC_COUNT, &n_proc) || index < 0 || (uint32_t)index >= n_act ||
	    !jbi::table(f, JBF_ACT_OFF, n_act, JBF_ACT_SIZE, &act_table) ||
	    !jbi::table(f, JBF_PROC_OFF, n_proc, JBF_PROC_SIZE, &proc_table))
		return JBIC_IO_ERROR;
	const unsigned char *a = program + act_table + (uint64_t)index * JBF_ACT_SIZE;
	uint32_t first = jbi::be32(a + 8), count = jbi::be32(a + 12);
	const char *n = jbi::string(f, jbi::be32(a));
	const char *d = jbi::be32(a + 4) == JBF_NONE ? nullptr : jbi::string(f, jbi::be32(a + 4));
	// The range is tested as count > n_proc - first so the sum cannot overflow: with n_proc 5 and
	// first 3, a count of 3 fails because 3 > 2.
	if (!n || (!d && jbi::be32(a + 4) != JBF_NONE) || first > n_proc || count > n_proc - first)
		return JBIC_IO_ERROR;
	// Every procedure of the chain is checked before anything is allocated.
	for (uint32_t i = 0; i < count; i++) {
		const unsigned char *p = program + proc_table + (uint64_t)(first + i) * JBF_PROC_SIZE;
		if (!jbi::string(f, jbi::be32(p)) || jbi::be32(p + 8) > 3)
			return JBIC_IO_ERROR;
	}
	if (name)
		*name = (char *)n;
	if (description)
		*description = (char *)d;
	if (!procedure_list)
		return JBIC_SUCCESS;
	// 'tail' points at the link that is filled next, so each node is appended in order without
	// walking the list.
	JBI_PROCINFO **tail = procedure_list;
	for (uint32_t i = 0; i < count; i++) {
		const unsigned char *p = program + proc_table + (uint64_t)(first + i) * JBF_PROC_SIZE;
		JBI_PROCINFO *node = (JBI_PROCINFO *)jbi_malloc(sizeof(JBI_PROCINFO));
		// The partial list is freed and the out pointer is reset, so the caller never receives
		// half a chain.
		if (!node) {
			jbi_free_procinfo(*procedure_list);
			*procedure_list = nullptr;
			return JBIC_OUT_OF_MEMORY;
		}
		node->name = (char *)jbi::string(f, jbi::be32(p));
		node->attributes = (unsigned char)jbi::be32(p + 8);
		node->next = nullptr;
		*tail = node;
		tail = &node->next;
	}
	return JBIC_SUCCESS;
}
