# The 32-bit ARM target (Debian armhf, as on a Raspberry Pi with a 32-bit system): Debian's cross
# compiler, the armhf multiarch libraries, and qemu-arm to run the tests.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KZ_CROSS_TRIPLET arm-linux-gnueabihf)
set(KZ_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
