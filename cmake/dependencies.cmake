# System libraries from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls>=3.7)
# ristretto255 and SHA-512 for the PIN exchange; Debian's package has no CMake config.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
find_package(X11 REQUIRED COMPONENTS Xtst)
# The RemoteDesktop portal on Wayland, through sd-bus.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd>=252)

# Asio 1.22 detects C++20 coroutine support only on GCC; clang 14 (the fuzz preset) has it
# too, with libstdc++'s <coroutine>.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
endif()
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2>=0.12 libngtcp2_crypto_gnutls>=0.12)

if(VELTO_BUILD_APP)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Test)
    # lupdate and lrelease: the English translation of the program's texts.
    find_package(Qt6 6.4 REQUIRED COMPONENTS LinguistTools)
endif()
