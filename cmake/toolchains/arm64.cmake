# The 64-bit ARM target (Debian arm64): Debian's cross compiler, the arm64 multiarch libraries, and
# qemu-aarch64 to run the tests.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KZ_CROSS_TRIPLET aarch64-linux-gnu)
set(KZ_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
