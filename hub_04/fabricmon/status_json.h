// The two status documents built from the hub snapshot: status.json, the
// machine-readable one, and web_status.json, a flat object of display
// cells; and the way both are written.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "hub_04/fabricmon/dev_info.h"

#define STATUS_DIR "/var/www/zerin"
#define STATUS_JSON STATUS_DIR "/status.json"
#define WEB_STATUS_JSON STATUS_DIR "/web_status.json"

void to_json(nlohmann::json &j, const sfp_eth_i2c_info_t &info);
void to_json(nlohmann::json &j, const zerin_hub04_dev_info &info);

// Display cells. Text is formatted into 1024 bytes, as the page expects.
nlohmann::json text_cell(const std::string &text);
nlohmann::json text_cell(const char *fmt, uint32_t v);
nlohmann::json text_cell(const char *fmt, uint64_t v);
nlohmann::json text_cell(const char *fmt, double v);
nlohmann::json text_cell(const char *fmt, const char *s);

// "%.2f Mp/s", "%.2f kp/s" or "%.1f p/s".
std::string packet_rate_text(double rate);
// "%08x", or the low 31 bits and "-dirty" when bit 31 marks a modified build.
std::string version_text(uint32_t version);

// A hot-swap controller's state cell value (null when none applies) and
// its text, from its last refresh.
struct hot_swap_state {
	nlohmann::json state;
	std::string text;
};
hot_swap_state hot_swap_status(const t_hiv_info &h);

// Last value of each CPLD signal heard, by member name.
using signal_cells = std::map<std::string, nlohmann::json>;

// The display document of one pass. 'hw_stat' is HW_STAT as read for this
// pass: it picks the hot-swap list and leaves the hot-swap cells out in ATX
// mode. Signal cells go in after the board cells and before the CPLD ones.
nlohmann::json web_status(const zerin_hub04_dev_info &info, uint16_t hw_stat, const signal_cells &signals);

// Replaces one document atomically: written to a temporary file beside it,
// then renamed over it, so a reader never sees half of it. Not synced: a
// document rewritten every second is not worth the flash wear, and a
// reader sees the old or the new one either way. Says once when writing
// starts failing and once when it works again.
class DocumentWriter {
public:
	// 0, or a negative errno (nothing of the old document is lost then).
	int write(const char *platform_path, const nlohmann::json &doc);

private:
	std::map<std::string, bool> failing_;
};

// The text of a document as it is written: 4-space indent, UTF-8 as is,
// no final newline.
std::string document_text(const nlohmann::json &doc);
