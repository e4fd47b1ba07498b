# Factory flags in the OEM-info store: each command is a process of its own, so every read
# shows what an earlier process stored.
step 1 "prodline: pretest get: no pre-test result stored yet" "no pre-test result yet" \
  "$PRODLINE" pretest get 0
step 0 "" "record the pre-test result" "$PRODLINE" pretest set 0 PASS
step 0 "text=PASS" "read it back" "$PRODLINE" pretest get 0
step 0 "" "set the QC result slot" "$PRODLINE" flag set QC_RESULT PASS
step 0 "" "set slot 1 (MCFLAG) as hex" "$PRODLINE" flag set 1 --hex 0000000000000001
step 0 "text=PASS" "read the QC result back" "$PRODLINE" flag get QC_RESULT
step 0 "hex=0000000000000001" "read MCFLAG back" "$PRODLINE" flag get MCFLAG
step 0 "oeminfo.210.32=$(printf '0%.0s' $(seq 112))5041535300000000" "the store as it stands" \
  "$PRODLINE" sim show
