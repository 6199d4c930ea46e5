# The hub's own target: aarch64 Linux, built with Debian's cross compiler
# (g++-aarch64-linux-gnu) against the arm64 multiarch development packages
# (libdbus-1-dev:arm64, ...), which live in the host's own /usr, so there is
# no separate sysroot. `scripts/bootstrap.sh --cross` installs them.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/aarch64-linux-gnu.cmake
#
# SoapySDR: libsoapysdr-dev cannot be installed for two architectures (its
# CMake package names the host's library), so arm64 has the library only;
# the module links /usr/lib/aarch64-linux-gnu/libSoapySDR.so.0.8 and takes
# the (same) headers of the host's package.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HUB_CROSS_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${HUB_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HUB_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${HUB_CROSS_TRIPLET})

# Multiarch: the arm64 libraries are in /usr/lib/aarch64-linux-gnu, searched
# first through CMAKE_LIBRARY_ARCHITECTURE; headers and CMake packages of
# arch-independent -dev packages (nlohmann-json) are shared with the host;
# programs found at configure time run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${HUB_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config answers for arm64 only: its .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${HUB_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Libraries in the multiarch directory, as Debian's own arm64 packages and
# the host build under /usr have them; SoapySDR looks for modules there.
set(CMAKE_INSTALL_LIBDIR lib/${HUB_CROSS_TRIPLET} CACHE PATH "Object code libraries (lib/${HUB_CROSS_TRIPLET})")

# What runs cross-built programs on this machine (try_run, CTest).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
