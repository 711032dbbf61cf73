enable_language(RC)
# Libraries of the Windows build, under the target names the host build's
# packages give: zlib from Debian's libz-mingw-w64-dev (static), minizip built
# from Debian's minizip source (fetched by scripts/setup-win32.sh), GoogleTest
# built from Debian's /usr/src/googletest, libsodium cross-built from Debian's
# source (static).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(QX_MINIZIP_SOURCE "" CACHE PATH "Debian's minizip source (scripts/setup-win32.sh fetches it)")
if(NOT EXISTS "${QX_MINIZIP_SOURCE}/unzip.c")
    message(FATAL_ERROR "QX_MINIZIP_SOURCE must name Debian's minizip source "
                        "(run scripts/setup-win32.sh): '${QX_MINIZIP_SOURCE}'")
endif()
# The headers are reached both as <minizip/unzip.h> and as <unzip.h>, as with
# the host's pkg-config flags.
set(minizip_include ${PROJECT_BINARY_DIR}/_deps/include)
foreach(header ioapi.h unzip.h zip.h crypt.h mztools.h)
    configure_file(${QX_MINIZIP_SOURCE}/${header} ${minizip_include}/minizip/${header} COPYONLY)
endforeach()
add_library(qx_minizip STATIC ${QX_MINIZIP_SOURCE}/ioapi.c ${QX_MINIZIP_SOURCE}/unzip.c
                              ${QX_MINIZIP_SOURCE}/zip.c ${QX_MINIZIP_SOURCE}/mztools.c)
target_include_directories(qx_minizip SYSTEM PUBLIC ${minizip_include} ${minizip_include}/minizip)
target_compile_options(qx_minizip PRIVATE -w)
target_link_libraries(qx_minizip PUBLIC ZLIB::ZLIB)
add_library(PkgConfig::MINIZIP ALIAS qx_minizip)

set(QX_SODIUM_ROOT "" CACHE PATH "libsodium built for Windows (scripts/setup-win32.sh builds it)")
if(NOT EXISTS "${QX_SODIUM_ROOT}/lib/libsodium.a")
    message(FATAL_ERROR "QX_SODIUM_ROOT must name libsodium built for Windows "
                        "(run scripts/setup-win32.sh): '${QX_SODIUM_ROOT}'")
endif()
add_library(qx_sodium STATIC IMPORTED)
set_target_properties(qx_sodium PROPERTIES
    IMPORTED_LOCATION ${QX_SODIUM_ROOT}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${QX_SODIUM_ROOT}/include
    # The static library's declarations carry no DLL import.
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    # Its random numbers (key generation) come from the system's generator.
    INTERFACE_LINK_LIBRARIES advapi32)
add_library(PkgConfig::SODIUM ALIAS qx_sodium)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -w)
endforeach()

find_package(Threads REQUIRED)
