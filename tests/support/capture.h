// What a call prints on stdout and stderr, for tests that call report
// functions in-process.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

struct Captured {
	std::string out, err;
};

template <typename Fn> Captured capture(Fn fn)
{
	fflush(stdout);
	fflush(stderr);
	FILE *files[2] = {tmpfile(), tmpfile()};
	int saved[2] = {dup(1), dup(2)};
	dup2(fileno(files[0]), 1);
	dup2(fileno(files[1]), 2);
	fn();
	fflush(stdout);
	fflush(stderr);
	dup2(saved[0], 1);
	dup2(saved[1], 2);
	Captured c;
	std::string *sink[2] = {&c.out, &c.err};
	for (int i = 0; i < 2; i++) {
		close(saved[i]);
		rewind(files[i]);
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), files[i])) > 0)
			sink[i]->append(buf, n);
		fclose(files[i]);
	}
	return c;
}

// Lines of the four message classes, as the console writes them.
inline std::string red(const std::string &t) { return "\x1b[31m<err> " + t + "\n\x1b[0m"; }
inline std::string yellow(const std::string &t) { return "\x1b[33m<warn> " + t + "\n\x1b[0m"; }
inline std::string green(const std::string &t) { return "\x1b[32m[VTRL] " + t + "\n\x1b[0m"; }
inline std::string cyan(const std::string &t) { return "\x1b[36m<dbg> " + t + "\n\x1b[0m"; }
