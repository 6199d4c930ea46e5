// Checked access to a byte-code file held in memory: every read of a
// header field, table entry or string is bounded by the file's size.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jbi/stapl/jbi_format.h"

namespace jbi {

struct File {
	const unsigned char *p = nullptr;
	uint64_t size = 0;
	int version = 0; // 1 or 2
};

inline uint32_t be32(const unsigned char *b)
{
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

// False for anything that is not a byte-code file (too short, another
// magic, an unknown version byte).
inline bool open_file(const unsigned char *p, long size, File *f)
{
	if (!p || size < JBF_MIN_SIZE)
		return false;
	uint32_t magic = be32(p);
	if ((magic & 0xFFFFFF00u) != JBF_MAGIC || (magic & 0xFF) > 1)
		return false;
	f->p = p;
	f->size = (uint64_t)size;
	f->version = (int)(magic & 0xFF) + 1;
	return true;
}

// The big-endian word at 'off', when the file holds all four bytes.
inline bool word(const File &f, uint64_t off, uint32_t *v)
{
	if (off > f.size || f.size - off < 4)
		return false;
	*v = be32(f.p + off);
	return true;
}

// True when [off, off + len) lies in the file.
inline bool span(const File &f, uint64_t off, uint64_t len) { return off <= f.size && len <= f.size - off; }

// The NUL-terminated string at 'rel' from the strings offset, or null when
// it does not start and end inside the file.
inline const char *string(const File &f, uint32_t rel)
{
	uint32_t base;
	if (!word(f, JBF_STR_OFF(f.version), &base))
		return nullptr;
	uint64_t at = (uint64_t)base + rel;
	if (at >= f.size)
		return nullptr;
	const void *nul = memchr(f.p + at, 0, (size_t)(f.size - at));
	return nul ? (const char *)(f.p + at) : nullptr;
}

// A table of 'count' entries of 'entry' bytes whose offset is in header
// field 'field': false unless the whole table lies in the file.
inline bool table(const File &f, uint32_t field, uint64_t count, uint64_t entry, uint64_t *off)
{
	uint32_t o;
	if (!word(f, field, &o))
		return false;
	*off = o;
	return span(f, o, count * entry);
}

} // namespace jbi
