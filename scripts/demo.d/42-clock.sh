# clkbufcfg: the clock buffer's plan loaded, its outputs and input selection.
step "clkbufcfg: start the clock buffer with the built-in plan"
run "$bin/clkbufcfg" -s
step "clkbufcfg: the outputs, then input 2 (REF) by hand"
run "$bin/clkbufcfg" -O ffffffff
run "$bin/clkbufcfg" -I 2
