# Cross build for 64-bit Arm with Debian's cross compiler and the arm64 libraries installed beside
# the native ones (multiarch); the programs run here under qemu-user. With QUELTA_CORE_ONLY:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#         -DQUELTA_CORE_ONLY=ON -DQUELTA_EMBED_TOOL=<a native build>/quelta_embed
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Test discovery and ctest run the programs through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
