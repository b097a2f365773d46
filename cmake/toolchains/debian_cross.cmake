# What both ARM toolchain files share: Debian's cross compiler for KZ_CROSS_TRIPLET, the target's
# multiarch libraries (pkg-config looks only there), and qemu-user as the emulator through which ctest
# and the discovery of the GoogleTest cases run the target's programs, binfmt_misc or not.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KZ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KZ_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KZ_CROSS_TRIPLET})

# Libraries, headers and packages under the cross compiler's directory and in the multiarch places of /
# (lib/<triplet>, include), which hold only the target's; programs (python3, bash) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KZ_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KZ_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The dynamic loader and the libraries qemu-user loads are the multiarch ones dpkg put in / (libc6 of the
# target architecture): the cross compiler's own loader may be of another build than that libc, and with
# it (qemu-user -L) every forked child crashed.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${KZ_CROSS_QEMU})
