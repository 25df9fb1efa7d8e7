#!/bin/busybox sh
# /init of the VM test's initramfs: loads the modules, runs the steps and prints their results
# between markers, then the kernel log, and powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
dmesg -n 1  # kernel messages go to the log only

S=/sys/kernel/socsim
P=/sys/kernel/bbprobe
q() { echo "$*" > $P/cmd; printf '%s -> %s\n' "$*" "$(cat $P/result)"; }
# Lines of the trace since the last mark, with each gap in ms: "LINE=V +MS"
gaps() {
    awk '/ mark$/ { t = $1; next } t != "" && ($2 == "gpio" || $2 == "out") { printf "%s +%d\n", $3, ($1 - t) / 1000; t = $1 }' $S/trace
}

insmod /socsim.ko
echo 0301D0E4=12345678 > $S/regs
echo 1 > $S/cpu_type
echo 7 3 > $S/wake
echo > $S/trace
insmod /boardbase.ko
insmod /bbprobe.ko

echo "=== BEGIN ==="
q modem 8
q modem 6
echo "regs: $(cat $S/regs)"
echo "neon calls: $(grep -c ' neon$' $S/trace)"
for t in 1 0 2; do echo $t > $S/cpu_type; echo "cpuid $t: $(cat /sys/posinfo/cpuid)"; done
echo "cpuid mode: $(stat -c '%a %U' /sys/posinfo/cpuid)"
echo "wakeup_src mode: $(stat -c '%a %U' /sys/posinfo/wakeup_src)"
echo "wakeup_src no tables: $(cat /sys/posinfo/wakeup_src)"
q wake main 170 5
echo "wakeup_src main: $(cat /sys/posinfo/wakeup_src)"
q wake sub 170 0x1FF 0x104
echo "wakeup_src sub: $(cat /sys/posinfo/wakeup_src)"
q wake clr0 170
q wake display 170 8
echo "wakeup_src mask 0x100: $(cat /sys/posinfo/wakeup_src)"
q wake count0
echo "7 -1" > $S/wake
echo "wakeup_src no source: $(cat /sys/posinfo/wakeup_src)"

echo "-- uc200t"
echo > $S/trace; echo mark > $S/trace
q gprs uc200t 1000
gaps | tee /tmp/uc200t.gaps | sed 's/ +.*//' | tr '\n' ' '; echo
awk 'BEGIN { split("800 0 0 100 2 600", min, " ") }
     { n++; sub(/^\+/, "", $2); if ($2 + 0 < min[n] + 0) bad = bad " " n ":" $2 "<" min[n] }
     END { print (bad == "" ? "uc200t gaps at least their minimum" : "uc200t short gaps" bad) }' /tmp/uc200t.gaps
q gprs uc200t 2

echo "-- nl668 low battery"
echo "1 3400000" > $S/battery
q set nl668 bat_check 1
echo > $S/trace; echo mark > $S/trace
q gprs nl668 1000
echo "lines moved: $(gaps | wc -l)"
dmesg | sed -n 's/^\[[^]]*\] //p' | grep -E '^gprs' | tr -d '\r'

echo "-- modem"
q modem 7
echo 1 > $S/cts
echo "cts handler calls: $(cat $S/cts)"
q modem 6
q modem 6
q modem 9

echo "-- camera"
echo camera_number=02 > $S/cfg; echo camera_back=02 > $S/cfg; echo camera_front=02 > $S/cfg
q cam detect
q cam autoset 1 2
q cam slots
q cam gpio 0 100 101
q cam gpio 1 110 111
echo > $S/trace; echo mark > $S/trace
q cam power back 1
gaps | sed 's/ +.*//' | tr '\n' ' '; echo
echo "regs: $(cat $S/regs)"
q cam stream 1

echo "-- notifier and registration"
q notify reg
q notify 5
q notify unreg
q notify 6
q register

echo "-- unload"
q modem 7
echo "cts interrupts: $(grep -c ' cts$' /proc/interrupts)"
q gprs g510 0
# bbprobe's tables live in its own data: its exit removes them, and the reads after it walk none.
echo "7 3" > $S/wake
q wake main 170 5
q wake sub 170 0x1FF 0x104
echo "wakeup_src probe tables: $(cat /sys/posinfo/wakeup_src)"
rmmod bbprobe
echo "wakeup_src probe unloaded: $(cat /sys/posinfo/wakeup_src)"
rmmod boardbase
echo "unloaded: $?"
echo "cts interrupts: $(grep -c ' cts$' /proc/interrupts)"
[ -e /sys/posinfo ] && echo "posinfo still there" || echo "posinfo gone"
insmod /boardbase.ko && echo "reloaded: $(cat /sys/posinfo/cpuid)"
rmmod boardbase
echo "dmesg faults: $(dmesg | grep -c -E 'WARNING:|BUG:|Oops|Call Trace')"
echo "=== END ==="
echo "SLACK $(awk 'BEGIN { split("800 0 0 100 2 600", min, " ") } { n++; sub(/^\+/, "", $2); printf "%d ", $2 - min[n] }' /tmp/uc200t.gaps)"

echo "=== DUMP ==="
insmod /boardbase.ko
insmod /bbprobe.ko
echo dump > $P/cmd
dmesg | sed -n 's/^\[[^]]*\] bbdump: //p'
echo "=== DUMP END ==="
dmesg
poweroff -f
