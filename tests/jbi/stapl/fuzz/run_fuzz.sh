#!/bin/sh
# Runs the STAPL fuzz target for a bounded time, seeded with the assembled
# listings. usage: run_fuzz.sh FUZZER JBCASM LISTINGS_DIR WORK_DIR SECONDS [libFuzzer options]
set -eu
fuzzer=$1 jbcasm=$2 listings=$3 work=$4 seconds=$5
shift 5
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
for l in "$listings"/*.lst; do
	"$jbcasm" "$l" "$work/corpus/$(basename "$l" .lst).jbc"
done
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
	-print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
