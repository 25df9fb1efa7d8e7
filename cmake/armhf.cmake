# Cross-build for the terminal: 32-bit ARM, hard float (Debian's armhf), with Debian's cross
# compiler and the armhf library packages installed beside the PC's (multiarch).
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DTERM_WERROR=ON
# CTest runs the ARM programs through qemu-arm. Programs that the tests start themselves (the
# simulator hub, the daemon, peers) run through the kernel's binfmt_misc registration of qemu-arm
# that scripts/setup makes (see scripts/setup.d/60-armhf-binfmt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TERM_ARMHF_TRIPLE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${TERM_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TERM_ARMHF_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TERM_ARMHF_TRIPLE})
# GCC's note that passing some structures changed in GCC 7.1: everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# Libraries and headers: the multiarch folders of the armhf packages. Code generators and other
# tools (protoc-c, nanopb's generator, python3) are the PC's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake /usr/lib/x86_64-linux-gnu/pkgconfig)
# What cannot be installed beside the PC's packages (libunibreak, the armmp kernel headers) is
# unpacked by scripts/setup.d/60-armhf into this folder (scripts/lib.sh: armhf_extra_dir).
if(DEFINED ENV{TERM_ARMHF_EXTRA})
    set(TERM_ARMHF_EXTRA $ENV{TERM_ARMHF_EXTRA})
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(TERM_ARMHF_EXTRA $ENV{XDG_CACHE_HOME}/terminal-armhf-extra)
else()
    set(TERM_ARMHF_EXTRA $ENV{HOME}/.cache/terminal-armhf-extra)
endif()
set(ENV{PKG_CONFIG_LIBDIR}
    "${TERM_ARMHF_EXTRA}/usr/lib/pkgconfig:/usr/lib/${TERM_ARMHF_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(TERM_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TERM_QEMU_ARM})
