# Sourced by the charge tests on merchantapp (charge_app_test.sh, wallet_app_test.sh) after
# root_procs.sh ($repo and $runs set): the data-set lines both start from, and the data set made
# from them.

# charge_data_base: the configured terminal with the charge services' permissions (F5.DAT 345 to
# 348) and sales not reserved to the cash register.
charge_data_base() {
    cat "$repo/scripts/datasets/configured.txt"
    for b in 345 346 347 348; do echo "put F5.DAT $b u8 1"; done
    echo "put F2.DAT 536 le16 0    # sales not reserved to the cash register"
}

# topup_groups: F12.DAT with two top-up groups, MCI (id 1, operator 0) and Irancell (id 2,
# operator 1).
topup_groups() {
    echo "file F12.DAT 166 SVER_1  # top-up groups: MCI (id 1, operator 0), Irancell (id 2, operator 1)"
    echo "put F12.DAT 21 u8 1"
    echo "put F12.DAT 22 u8 0"
    echo "put F12.DAT 23 hex e5e3d1c7e520c7e6e1"
    echo "put F12.DAT 43 text MCI"
    echo "put F12.DAT 83 text SVER_1"
    echo "put F12.DAT 104 u8 2"
    echo "put F12.DAT 105 u8 1"
    echo "put F12.DAT 106 hex c7edd1c7e4d3e1"
    echo "put F12.DAT 126 text Irancell"
}

# topup_service AT ID TITLE AMOUNT GROUP COUNT: a top-up service of F13.DAT (73 bytes) at byte AT:
# id at 21, titles at 22 and 42, the amount text at 62, group id at 71, the group's count of
# services at 72.
topup_service() {
    local at=$1 id=$2 title=$3 amount=$4 group=$5 count=$6
    echo "put F13.DAT $at text SVER_1"
    echo "put F13.DAT $((at + 21)) u8 $id"
    echo "put F13.DAT $((at + 22)) text $title"
    echo "put F13.DAT $((at + 42)) text $title"
    echo "put F13.DAT $((at + 62)) hex $(printf '%s' "$amount" | od -An -tx1 | tr -d ' \n')"
    echo "put F13.DAT $((at + 71)) u8 $group"
    echo "put F13.DAT $((at + 72)) u8 $count"
}

# make_data: the data set "$runs/data" from the lines of "$runs/data.txt"; $ctls gets the clock of
# 2025-03-12 10:30:00 and the data set's properties. Exits the test when the lines are wrong.
make_data() {
    python3 "$repo/scripts/make_dataset.py" "$runs/data.txt" "$runs/data" "$runs/data.props" ||
        { echo "FAIL: data set"; exit 1; }
    ctls=(--ctl "time set 2025-03-12T10:30:00")
    while IFS='=' read -r prop value; do ctls+=(--ctl "prop set $prop $value"); done <"$runs/data.props"
}
