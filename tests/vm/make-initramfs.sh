#!/bin/sh
# make-initramfs.sh BINARY KERNEL_VERSION OUTPUT
# The guest's root: busybox, the program with every library ldd names, the
# modules of the 9p share and the bench's init. Written uncompressed (the
# kernel unpacks it faster than it inflates a gzip of it) and only when one
# of its parts is newer than the image, so a rerun costs a few stats.
set -eu
binary=$1
kver=$2
output=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$output")"
moddir=/lib/modules/$kver
busybox=/bin/busybox

libraries=$(ldd "$binary" | awk '/=> \//{print $3} /^\t\/lib/{print $1}' | sort -u)

# Each module after the ones it needs, as modules.dep lists them.
ordered=""
add_module() {
    case " $ordered " in *" $1 "*) return ;; esac
    for dep in $(awk -F': ' -v m="$1" '$1 == m { print $2 }' "$moddir/modules.dep"); do
        add_module "$dep"
    done
    ordered="$ordered $1"
}
for m in kernel/fs/9p/9p.ko kernel/net/9p/9pnet_virtio.ko kernel/drivers/virtio/virtio_pci.ko; do
    add_module "$m"
done

parts="$binary $busybox $here/guest-init.sh $here/make-initramfs.sh"
for lib in $libraries; do parts="$parts $(readlink -f "$lib")"; done
for m in $ordered; do parts="$parts $moddir/$m"; done
if [ -f "$output" ]; then
    stale=""
    for p in $parts; do
        [ "$p" -nt "$output" ] && stale=$p && break
    done
    # A library that moved to another file (an upgrade) changes the list.
    [ -z "$stale" ] && [ "$(cat "$output.parts" 2>/dev/null)" = "$parts" ] && exit 0
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/share" "$root/tmp" "$root/modules"
cp "$busybox" "$root/bin/busybox"
for tool in sh mount insmod poweroff sleep cat echo; do ln -s busybox "$root/bin/$tool"; done
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init"
strip --strip-debug -o "$root/bin/comport-check" "$binary"
for lib in $libraries; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
for m in $ordered; do
    cp "$moddir/$m" "$root/modules/"
    basename "$m" >> "$root/modules/order"
done
(cd "$root" && find . | cpio -o -H newc --quiet) > "$output.new"
mv "$output.new" "$output"
echo "$parts" > "$output.parts"
