# idflash: the hub's identity record, kept in the CPLD's user flash over JTAG.
step "idflash: write the identity record, read it back whole and one value"
run "$bin/idflash" w '{"serial":"ZH4U000123","model":"hub04","revision":"b","network":{"pl0":"02:0a:35:00:00:01"}}'
run "$bin/idflash" r
run "$bin/idflash" r serial
run "$bin/idflash" r network:pl0

step "The record's first user-flash words (marker 1, CRC, length) and the CPLD's TAP"
run "$bin/hubsim" get "$hub/board" ufm 0x200
run "$bin/hubsim" get "$hub/board" ufm 0x201
run "$bin/hubsim" jtag "$hub/board"
