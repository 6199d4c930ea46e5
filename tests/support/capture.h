// What an in-process call prints on stdout and stderr.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace hubtest {

struct Captured {
	std::string out, err; // as written, colours included
};

Captured capture(const std::function<void()> &fn);
// What 'fn' prints on the stream it is given.
std::string printed(const std::function<void(FILE *)> &fn);

// Lines of the four message classes, as the console writes them.
inline std::string red(const std::string &t) { return "\x1b[31m<err> " + t + "\n\x1b[0m"; }
inline std::string yellow(const std::string &t) { return "\x1b[33m<warn> " + t + "\n\x1b[0m"; }
inline std::string green(const std::string &t) { return "\x1b[32m[VTRL] " + t + "\n\x1b[0m"; }
inline std::string cyan(const std::string &t) { return "\x1b[36m<dbg> " + t + "\n\x1b[0m"; }

} // namespace hubtest
