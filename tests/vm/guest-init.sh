#!/bin/sh
# The guest's init. The host puts each case's commands in /share/<case>.sh.
# The guest says "vmbench ready" on the console and waits for the host's
# answer: "run <case>" once the case's far ends are set, or "end". It runs
# the commands in /share/<case>/, keeps their output, exit status and the
# driver's counters before and after there, says "vmbench done <case>", and
# is ready again.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
stty -echo -icanon min 1 2>/dev/null
say() { echo "vmbench $*"; }

for m in $(cat /modules/order); do
    insmod "/modules/$m" || { say "failed insmod $m"; poweroff -f; }
done
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=262144 bench /share ||
    { say "failed mount of the share"; poweroff -f; }

counters() { cat /proc/tty/driver/serial > "$1" 2>&1; }
# What a far end sent to a closed port (a reply later than the check) waits
# in QEMU's UART and would reach the next case: read it away first, until
# the line has been quiet for 0.1 s. At 1200 bit/s, a rate no case asks for,
# so what the UARTs are set to during a case is the case's own doing.
drain() {
    for port in /dev/ttyS1 /dev/ttyS2 /dev/ttyS3 /dev/ttyS4; do
        (stty -F "$port" 1200 raw -echo clocal min 0 time 1 && cat "$port" > /dev/null) 2>/dev/null &
    done
    wait
}
counters /share/serial.boot
say booted "$(cut -d' ' -f1 /proc/uptime)"
while say ready && read -r answer name && [ "$answer" = run ]; do
    mkdir -p "/share/$name"
    cd "/share/$name" || continue
    drain
    counters serial.before
    sh "/share/$name.sh" > stdout 2> stderr
    echo $? > status
    counters serial.after
    cd /
    say done "$name"
done
say finished
sync
poweroff -f
