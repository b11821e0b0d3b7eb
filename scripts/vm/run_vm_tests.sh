#!/usr/bin/env bash
# Runs the tests against a real Linux kernel: builds the VM test program,
# packs it with busybox and the HID modules of Debian's stock kernel into an
# initramfs, boots that under qemu and reports what the program printed.
# Exits non-zero when anything inside fails, when the VM gives no result, or
# when this machine cannot run qemu.
#
# Environment: VM_BUILD_DIR (default build-vm), VM_TEST_ARGS (passed to the
# test program, e.g. --gtest_filter=...), VM_TIMEOUT (seconds per boot, 120;
# 900 with VM_BENCH), JOBS (build parallelism), VM_BENCH (instead of the
# tests, the hot-plug burst benchmark: "1" for bursts of 1, 4 and 16 mice,
# "short" for 1 and 4, or a list of burst sizes such as "2,8").
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${VM_BUILD_DIR:-$ROOT/build-vm}
WORK=$BUILD/vm
BENCH=${VM_BENCH:-}
if [ -n "$BENCH" ]; then
  TIMEOUT=${VM_TIMEOUT:-900}
else
  TIMEOUT=${VM_TIMEOUT:-120}
fi
JOBS=${JOBS:-$(nproc)}
START=$(date +%s.%N)

elapsed() { awk -v s="$START" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
fail() { echo "VM tests: FAILED: $*" >&2; echo "VM tests: wall time $(elapsed) s" >&2; exit 1; }

# --- tools -------------------------------------------------------------------
PKGS=(qemu-system-x86 busybox-static kmod cpio)
source "$ROOT/scripts/lib/packages.sh"
ensure_packages "${PKGS[@]}" || echo "VM tests: could not install ${PKGS[*]}" >&2
QEMU=$(command -v qemu-system-x86_64 || true)
[ -n "$QEMU" ] || fail "this machine cannot run qemu (qemu-system-x86_64 is not installed)"
"$QEMU" --version >/dev/null 2>&1 || fail "this machine cannot run qemu ($QEMU does not start)"
BUSYBOX=$(command -v busybox || true)
# A static busybox: ldd refuses it.
[ -n "$BUSYBOX" ] && ! ldd "$BUSYBOX" >/dev/null 2>&1 \
  || fail "a static busybox is needed (Debian busybox-static)"
for t in cpio depmod dpkg-deb apt-get gzip timeout; do
  command -v $t >/dev/null || fail "$t is missing"
done

# --- kernel: the package linux-image-amd64 points to, unpacked here -------------
mkdir -p "$WORK"
kernel_package() {
  { apt-cache depends linux-image-amd64 2>/dev/null || true; } \
    | awk '/Depends: linux-image-[0-9]/ { if (!p) print $2; p = 1 }'
}
KPKG=$(kernel_package)
if [ -z "$KPKG" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  apt_turn apt-get -o DPkg::Lock::Timeout=300 update -qq || true
  KPKG=$(kernel_package)
fi
[ -n "$KPKG" ] || fail "cannot tell which kernel package linux-image-amd64 depends on (apt-get update?)"
KVER=${KPKG#linux-image-}
KDIR=$WORK/kernel/$KVER
if [ ! -f "$KDIR/.ready" ]; then
  echo "== kernel $KVER"
  rm -rf "$WORK/kernel" "$WORK/dl"
  mkdir -p "$KDIR" "$WORK/dl"
  (cd "$WORK/dl" && apt-get download -q "$KPKG" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  DEB=$(ls "$WORK"/dl/"$KPKG"_*.deb 2>/dev/null | head -1)
  [ -n "$DEB" ] || fail "apt-get download $KPKG gave no package"
  # Only the kernel and the HID modules (their dependencies live there too).
  dpkg-deb --fsys-tarfile "$DEB" | tar -x -C "$KDIR" --wildcards \
    './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/hid/*' './lib/modules/*/modules.*'
  depmod -b "$KDIR" "$KVER"
  rm -rf "$WORK/dl"
  touch "$KDIR/.ready"
fi
VMLINUZ=$KDIR/boot/vmlinuz-$KVER
MODDIR=$KDIR/lib/modules/$KVER
[ -f "$VMLINUZ" ] && [ -f "$MODDIR/modules.dep" ] || fail "kernel $KVER is incomplete in $KDIR"

# --- the test program ----------------------------------------------------------
echo "== build $BUILD"
source "$ROOT/scripts/lib/build.sh"
cmake --preset vm -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target vm_tests
TESTBIN=$BUILD/tests/vm/vm_tests
[ -x "$TESTBIN" ] || fail "$TESTBIN was not built"

# --- initramfs -------------------------------------------------------------------
echo "== initramfs"
IR=$WORK/root
rm -rf "$IR"
mkdir -p "$IR"/{bin,dev,proc,sys,tmp,lib/modules}
cp "$BUSYBOX" "$IR/bin/busybox"

# Modules in load order: a module's dependencies (modules.dep lists the
# deepest last) before the module itself.
: > "$IR/modules.list"
for want in hid uhid hid-generic; do
  line=$(grep -E "(^|/)$want\.ko(\.[a-z]+)?:" "$MODDIR/modules.dep") || fail "no $want module in $KVER"
  mod=${line%%:*}
  deps=${line#*:}
  for m in $(echo $deps | tr ' ' '\n' | tac) "$mod"; do
    grep -qx "$m" "$IR/modules.list" || echo "$m" >> "$IR/modules.list"
  done
done
while read -r m; do
  name=$(basename "$m")
  case "$name" in
    *.ko.xz) xz -dc "$MODDIR/$m" > "$IR/lib/modules/${name%.xz}" ;;
    *.ko.zst) zstd -qdc "$MODDIR/$m" > "$IR/lib/modules/${name%.zst}" ;;
    *.ko.gz) gzip -dc "$MODDIR/$m" > "$IR/lib/modules/${name%.gz}" ;;
    *) cp "$MODDIR/$m" "$IR/lib/modules/$name" ;;
  esac
done < "$IR/modules.list"
sed -i -e 's#.*/##' -e 's#\.\(xz\|zst\|gz\)$##' "$IR/modules.list"

# The program with the shared libraries and the loader it needs.
if command -v objcopy >/dev/null; then
  objcopy --strip-debug "$TESTBIN" "$IR/vm_tests"
else
  cp "$TESTBIN" "$IR/vm_tests"
fi
for lib in $(ldd "$TESTBIN" | awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }'); do
  mkdir -p "$IR$(dirname "$lib")"
  cp -L "$lib" "$IR$lib"
done
case "$BENCH" in
  "") BENCH_ARG="" ;;
  1) BENCH_ARG="--burst-bench" ;;
  short) BENCH_ARG="--burst-bench=1,4" ;;
  *) BENCH_ARG="--burst-bench=$BENCH" ;;
esac
printf '%s\n' "$BENCH_ARG ${VM_TEST_ARGS:-}" > "$IR/test_args"

cat > "$IR/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Nothing loads modules here (no udev): load them by hand, in order.
for m in $(cat /modules.list); do
  insmod /lib/modules/$m || echo "VMTEST: insmod $m failed"
done
echo "VMTEST-BEGIN"
/vm_tests --gtest_color=no $(cat /test_args)
rc=$?
# What the kernel said (an out-of-memory kill, a hung task) tells a program
# the kernel ended from one that failed; the console shows only the worst.
[ $rc -ne 0 ] && { echo "VMTEST: kernel log"; dmesg | tail -n 40; }
echo "VMTEST-RESULT: $rc"
poweroff -f
INIT
chmod +x "$IR/init"
(cd "$IR" && find . | cpio -o -H newc --quiet | gzip -1) > "$WORK/initramfs.gz"
echo "   $(du -h "$WORK/initramfs.gz" | cut -f1) initramfs, kernel $KVER, modules: $(tr '\n' ' ' < "$IR/modules.list")"

# --- boot ------------------------------------------------------------------------
# The console as plain text: no carriage returns, no terminal escapes.
plain() { tr -d '\r' < "$1" | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\x1bc//g'; }

# KVM cannot boot a stock kernel on these machines; TCG always can.
boot() {
  local log=$1
  timeout "$TIMEOUT" "$QEMU" -accel tcg -m 512 -nographic -no-reboot -nic none \
    -kernel "$VMLINUZ" -initrd "$WORK/initramfs.gz" \
    -append 'console=ttyS0 panic=-1 quiet' </dev/null > "$log" 2>&1
}

LOG=$WORK/console.log
echo "== boot ($TIMEOUT s limit; $(elapsed) s so far)"
BOOT_START=$(date +%s.%N)
rc=0
boot "$LOG" || rc=$?
if [ $rc -eq 124 ]; then
  echo "VM tests: the VM did not finish within $TIMEOUT s; booting once more"
  cp "$LOG" "$WORK/console-timeout1.log"
  rc=0
  boot "$LOG" || rc=$?
  [ $rc -eq 124 ] && { plain "$LOG" | tail -40; fail "the VM timed out twice"; }
fi
plain "$LOG" > "$LOG.txt"
if ! grep -q '^VMTEST-RESULT: ' "$LOG.txt"; then
  tail -60 "$LOG.txt"
  fail "the VM stopped without a test result (qemu exit $rc)"
fi
sed -n '/^VMTEST-BEGIN$/,/^VMTEST-RESULT: /p' "$LOG.txt" | sed '1d'
grep '^VMTEST: ' "$LOG.txt" || true
result=$(sed -n 's/^VMTEST-RESULT: \([0-9]*\).*/\1/p' "$LOG.txt" | tail -1)
echo "VM tests: boot to power-off $(awk -v s="$BOOT_START" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s, wall time $(elapsed) s"
[ "$result" = 0 ] || fail "the test program in the VM exited with status $result"
if [ -n "$BENCH" ]; then
  echo "VM burst benchmark done."
else
  echo "VM tests passed."
fi
