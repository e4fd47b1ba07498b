# Factory flags in the OEM-info store: each command is a process of its own, so every read
# shows what an earlier process stored.
step "no pre-test result yet" "$PRODLINE" pretest get 0
step "record the pre-test result" "$PRODLINE" pretest set 0 PASS
step "read it back" "$PRODLINE" pretest get 0
step "set the QC result slot" "$PRODLINE" flag set QC_RESULT PASS
step "set slot 1 (MCFLAG) as hex" "$PRODLINE" flag set 1 --hex 0000000000000001
step "read the QC result back" "$PRODLINE" flag get QC_RESULT
step "read MCFLAG back" "$PRODLINE" flag get MCFLAG
step "the store as it stands" "$PRODLINE" sim show
