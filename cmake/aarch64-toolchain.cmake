# Cross build for 64-bit ARM Linux with Debian's cross compiler, the arm64
# libraries installed through multiarch (/usr/lib/aarch64-linux-gnu) or beside
# the cross C library (/usr/aarch64-linux-gnu), and qemu-user to run what was
# built: scripts/install-deps.sh aarch64 sets all of it up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries from the arm64 folders only: the multiarch one comes in through
# CMAKE_LIBRARY_ARCHITECTURE under the root "/", whose x86-64 folders are
# ignored outright. Headers in /usr/include are the same for every
# architecture and serve as they are. Programs are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the test binary through this; the
# programs that the tests start themselves go through binfmt_misc.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
