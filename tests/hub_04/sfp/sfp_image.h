// SFF-8472 module memory images for the virtual hub's cages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "tests/support/hubtest.h"

struct SfpImage {
	uint8_t mem[512] = {0};

	// A 10GBASE-SR module with digital diagnostics: FINISAR CORP.,
	// FTLX8571D3BCL rev A, serial AQG0V7B, 36.5 degrees, 3.30 V, 6.5 mA,
	// 0.60 mW out, 0.50 mW in, no flags.
	static SfpImage sr_module()
	{
		SfpImage m;
		const uint8_t head[] = {0x03, 0x04, 0x07, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x06, 0x67, 0, 0, 0, 0x08, 0x03};
		for (size_t i = 0; i < sizeof(head); i++)
			m.mem[i] = head[i];
		m.text(20, 16, "FINISAR CORP.");
		m.bytes(37, {0x00, 0x90, 0x65});
		m.text(40, 16, "FTLX8571D3BCL");
		m.text(56, 4, "A");
		m.bytes(60, {0x03, 0x52});
		m.sum(63, 0, 62);
		m.bytes(64, {0x00, 0x1a});
		m.text(68, 16, "AQG0V7B");
		m.text(84, 8, "180312");
		m.bytes(92, {0x68, 0xf0, 0x03});
		m.sum(95, 64, 94);
		m.bytes(256, {0x4e, 0x00, 0xf3, 0x00, 0x49, 0x00, 0xf8, 0x00});
		m.sum(256 + 95, 256, 256 + 94);
		m.bytes(256 + 96, {0x24, 0x80, 0x80, 0xe8, 0x0c, 0xb2, 0x17, 0x70, 0x13, 0x88});
		return m;
	}

	void bytes(size_t off, std::initializer_list<uint8_t> b)
	{
		for (uint8_t v : b)
			mem[off++] = v;
	}
	// A blank-padded field.
	void text(size_t off, size_t width, const std::string &s)
	{
		for (size_t i = 0; i < width; i++)
			mem[off + i] = i < s.size() ? (uint8_t)s[i] : ' ';
	}
	void raw(size_t off, const std::string &s)
	{
		for (size_t i = 0; i < s.size(); i++)
			mem[off + i] = (uint8_t)s[i];
	}
	void sum(size_t at, size_t first, size_t last)
	{
		unsigned s = 0;
		for (size_t i = first; i <= last; i++)
			s += mem[i];
		mem[at] = (uint8_t)s;
	}
	void word(size_t a2_off, uint16_t v) { bytes(256 + a2_off, {(uint8_t)(v >> 8), (uint8_t)v}); }

	// Inserts the module (its first 'len' bytes) into CAGE of 'hub'.
	void insert(const hubtest::Hub &hub, const std::string &cage, size_t len = 512) const
	{
		std::string file = hub.dir() + "/module-" + cage + ".bin";
		hubtest::write_file(file, std::string((const char *)mem, len));
		hubtest::Result r = hub.hubsim({"sfp", cage, "load", file});
		if (r.status != 0)
			throw std::runtime_error("hubsim sfp load failed: " + r.err);
	}
};
