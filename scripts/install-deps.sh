#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that are missing for the given
# uses; nothing when everything is there. Uses:
#   build     cmake, g++, GoogleTest, ISA-L, Boost.Math, man and groff (the tools and
#             their tests, which render the manual pages)
#   dev       Google Benchmark, valgrind, clang with libFuzzer (benchmarks, CI extras)
#   workflow  Snakemake, matplotlib, tabix, bedtools (the whole-study workflow)
#   cluster   SLURM and munge (the cluster test)
#   browser   Chromium (the report test)
#   aarch64   the cross build for 64-bit ARM: Debian's cross compiler, the
#             arm64 libraries, qemu-user, and binfmt_misc set to run arm64
#             programs under it (the tests start the programs themselves)
#
#   scripts/install-deps.sh build [dev ...]
set -euo pipefail

need=()
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
want() { have_pkg "$1" || need+=("$1"); }
# Steps after the packages are in: the arm64 ISA-L and qemu's binfmt entry.
arm_isal=0
arm_binfmt=0
arm_lib=/usr/lib/aarch64-linux-gnu

for use in "$@"; do
  case "$use" in
    build)
      command -v cmake >/dev/null || need+=(cmake)
      command -v g++ >/dev/null || need+=(g++)
      [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
      [ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
      [ -f /usr/include/boost/math/distributions/students_t.hpp ] || need+=(libboost-math-dev)
      [ -x /usr/bin/man ] || need+=(man-db)
      [ -x /usr/bin/groff ] || need+=(groff-base)
      ;;
    dev)
      [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
      command -v python3 >/dev/null || need+=(python3)
      command -v valgrind >/dev/null || need+=(valgrind)
      command -v clang++ >/dev/null || need+=(clang)
      compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
        need+=(libclang-rt-14-dev)
      ;;
    workflow) want snakemake; want python3-matplotlib; want tabix; want bedtools ;;
    cluster) want slurm-wlm; want munge ;;
    browser) want chromium ;;
    aarch64)
      command -v cmake >/dev/null || need+=(cmake)
      want g++-aarch64-linux-gnu
      want qemu-user
      # Headers are the same for every architecture: the host's serve.
      [ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
      [ -f /usr/include/boost/math/distributions/students_t.hpp ] || need+=(libboost-math-dev)
      [ -x /usr/bin/man ] || need+=(man-db)
      [ -x /usr/bin/groff ] || need+=(groff-base)
      dpkg --print-foreign-architectures | grep -qx arm64 || $sudo_cmd dpkg --add-architecture arm64
      have_pkg libgtest-dev:arm64 || need+=(libgtest-dev:arm64)
      # Debian's libisal2 and libisal-dev are not multiarch: the arm64 ones
      # would replace the host's. Their libraries go into the arm64 folder by hand.
      [ -f $arm_lib/libisal.so.2 ] && [ -L $arm_lib/libisal.so ] || arm_isal=1
      [ -f /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || arm_binfmt=1
      ;;
    *)
      echo "install-deps: unknown use $use" >&2
      exit 2
      ;;
  esac
done

if [ ${#need[@]} -gt 0 ] || [ $arm_isal -eq 1 ]; then
  $sudo_cmd apt-get update -qq
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing ${need[*]} ..."
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if [ $arm_isal -eq 1 ]; then
  echo "Installing the arm64 ISA-L into $arm_lib ..."
  tmp=$(mktemp -d)
  trap '$sudo_cmd rm -rf "$tmp"' EXIT
  ! id _apt >/dev/null 2>&1 || $sudo_cmd chown _apt "$tmp"  # apt downloads as its own user
  (cd "$tmp" && apt-get download -qq libisal2:arm64 libisal-dev:arm64)
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$tmp/root"; done
  $sudo_cmd mkdir -p $arm_lib
  $sudo_cmd cp -a "$tmp"/root$arm_lib/libisal.so* $arm_lib/
fi

if [ $arm_binfmt -eq 1 ]; then
  # Any arm64 ELF executable run by the kernel goes through qemu-aarch64;
  # QEMU_LD_PREFIX (the test preset sets it) tells it where the arm64 C library is.
  echo "Registering qemu-aarch64 with binfmt_misc ..."
  [ -f /proc/sys/fs/binfmt_misc/register ] ||
    $sudo_cmd mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-aarch64:M::$magic:$mask:$(command -v qemu-aarch64):" | $sudo_cmd tee /proc/sys/fs/binfmt_misc/register >/dev/null
fi
