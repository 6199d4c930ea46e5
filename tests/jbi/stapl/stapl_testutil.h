// Test aids for the STAPL player: assembling listings, files on disk,
// running a file in-process with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "jbi/stapl/jbi_format.h"
#include "jbi/stapl/jbi_stapl.h"
#include "jbi/stapl/stapl_asm.h"
#include "tests/support/capture.h"

namespace stapltest {

inline std::vector<uint8_t> assemble(const std::string &listing)
{
	std::vector<uint8_t> f;
	stapl_asm_error err;
	bool ok = stapl_assemble(listing, &f, &err);
	EXPECT_TRUE(ok) << "line " << err.line << ": " << err.message << "\n" << listing;
	return f;
}

inline uint32_t be32_at(const std::vector<uint8_t> &f, size_t at)
{
	return (uint32_t)f[at] << 24 | (uint32_t)f[at + 1] << 16 | (uint32_t)f[at + 2] << 8 | f[at + 3];
}

inline void set_be32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
	for (int k = 0; k < 4; k++)
		f[at + k] = (uint8_t)(v >> (24 - 8 * k));
}

inline int version_of(const std::vector<uint8_t> &f) { return f[3] == 1 ? 2 : 1; }

// What a call prints on stdout and stderr.
using Output = hubtest::Captured;
using hubtest::capture;

struct Exec {
	int status = -1, exit_code = -1, version = 0;
	long address = -1;
	std::string out, err;
};

// jbi_execute on a file in memory, without a workspace.
inline Exec execute(const std::vector<uint8_t> &f, const char *action = nullptr, std::vector<const char *> init = {})
{
	Exec e;
	init.push_back(nullptr);
	Output o = capture([&] {
		e.status = jbi_execute(f.data(), (long)f.size(), nullptr, 0, action, const_cast<char **>(init.data()),
				       0, &e.address, &e.exit_code, &e.version);
	});
	e.out = o.out;
	e.err = o.err;
	return e;
}

// A format-1 program from its code lines, after the declarations.
inline std::vector<uint8_t> program1(const std::string &decls, const std::string &code)
{
	return assemble(".format 1\n" + decls + "\n" + code + "\n");
}

// Runs a format-1 program and returns its exit code (or -1000 - status).
inline int result1(const std::string &decls, const std::string &code)
{
	Exec e = execute(program1(decls, code));
	return e.status ? -1000 - e.status : e.exit_code;
}

} // namespace stapltest
