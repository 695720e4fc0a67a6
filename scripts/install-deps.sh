#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that are missing for the given
# uses; nothing when everything is there. Uses:
#   build     cmake, g++, GoogleTest, ISA-L, Boost.Math (the tools and their tests)
#   dev       Google Benchmark, valgrind, clang with libFuzzer (benchmarks, CI extras)
#   workflow  Snakemake, matplotlib, tabix, bedtools (the whole-study workflow)
#   cluster   SLURM and munge (the cluster test)
#   browser   Chromium (the report test)
#
#   scripts/install-deps.sh build [dev ...]
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
want() { have_pkg "$1" || need+=("$1"); }

for use in "$@"; do
  case "$use" in
    build)
      command -v cmake >/dev/null || need+=(cmake)
      command -v g++ >/dev/null || need+=(g++)
      [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
      [ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
      [ -f /usr/include/boost/math/distributions/students_t.hpp ] || need+=(libboost-math-dev)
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
    *)
      echo "install-deps: unknown use $use" >&2
      exit 2
      ;;
  esac
done

if [ ${#need[@]} -gt 0 ]; then
  echo "Installing ${need[*]} ..."
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
