# An SFP module in cage XG0, dumped by fabricmon (sourced by demo.sh).

# A 10GBASE-SR module with digital diagnostics, laid out as SFF-8472 says:
# A0h (identity) in bytes 0-255, A2h (diagnostics) in bytes 256-511.
sfp_img=$hub/sfp-10g-sr.bin
sfp_put() { # OFFSET HEXBYTE...
	local off=$1 b
	shift
	for b in "$@"; do printf "\\x$b"; done | dd of="$sfp_img" bs=1 seek="$off" conv=notrunc status=none
}
sfp_text() { # OFFSET WIDTH TEXT: a blank-padded ASCII field
	printf '%-*s' "$2" "$3" | dd of="$sfp_img" bs=1 seek="$1" conv=notrunc status=none
}
sfp_sum() { # OFFSET FIRST LAST: check byte over bytes FIRST..LAST
	sfp_put "$1" "$(od -An -v -tu1 -j "$2" -N $(($3 - $2 + 1)) "$sfp_img" |
		awk '{ for (i = 1; i <= NF; i++) s += $i } END { printf "%02x", s % 256 }')"
}

head -c 512 /dev/zero >"$sfp_img"
sfp_put 0 03 04 07 10 00 00 00 00 00 00 00 06 67 00 00 00 08 03 00 # SFP, LC, 10G SR
sfp_text 20 16 "FINISAR CORP."
sfp_put 37 00 90 65
sfp_text 40 16 "FTLX8571D3BCL"
sfp_text 56 4 "A"
sfp_put 60 03 52 # 850 nm
sfp_sum 63 0 62
sfp_put 64 00 1a 00 00
sfp_text 68 16 "AQG0V7B"
sfp_text 84 8 "180312"
sfp_put 92 68 f0 03 # diagnostics implemented, internally calibrated
sfp_sum 95 64 94
# A2h: temperature alarm and warning limits (78/-13, 73/-8 degrees), then
# the live values: 36.5 degrees, 3.30 V, 6.5 mA bias, 0.60 mW out, 0.50 mW in.
sfp_put 256 4e 00 f3 00 49 00 f8 00
sfp_sum 351 256 350
sfp_put 352 24 80 80 e8 0c b2 17 70 13 88

step "An SFP module in XG0, dumped by fabricmon"
run "$bin/hubsim" sfp "$hub/board" XG0 load "$sfp_img"
run "$bin/fabricmon" -d XG0
run "$bin/fabricmon" -d CH0.1 || true
