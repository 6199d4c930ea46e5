#include "tests/support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace hubtest {

// In-process messages are checked as a terminal shows them, whatever the
// colour choice or journal of the shell that runs the tests.
static const bool plain_console = [] {
	unsetenv("NO_COLOR");
	unsetenv("JOURNAL_STREAM");
	return true;
}();

Captured capture(const std::function<void()> &fn)
{
	fflush(stdout);
	fflush(stderr);
	FILE *files[2] = {tmpfile(), tmpfile()};
	if (!files[0] || !files[1])
		throw std::runtime_error("capture: no temporary file");
	int saved[2] = {dup(1), dup(2)};
	dup2(fileno(files[0]), 1);
	dup2(fileno(files[1]), 2);
	auto restore = [&] {
		fflush(stdout);
		fflush(stderr);
		dup2(saved[0], 1);
		dup2(saved[1], 2);
	};
	try {
		fn();
	} catch (...) {
		// The test's own report must reach the terminal.
		restore();
		throw;
	}
	restore();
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

std::string printed(const std::function<void(FILE *)> &fn)
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	if (!f)
		throw std::runtime_error("printed: no memory stream");
	fn(f);
	fclose(f);
	std::string s(buf, len);
	free(buf);
	return s;
}

} // namespace hubtest
