# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so std::thread and std::mutex work) and runs what it built under
# wine, so that ctest and gtest_discover_tests take the .exe files as they
# are. ZT_WINDOWS_DEPS: the cache that scripts/install-deps.sh --windows
# fills with libsodium, GoogleTest and Qt built for this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZT_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZT_MINGW}-windres)

if(NOT DEFINED ZT_WINDOWS_DEPS)
    if(DEFINED ENV{ZT_WINDOWS_DEPS})
        set(ZT_WINDOWS_DEPS $ENV{ZT_WINDOWS_DEPS})
    else()
        set(ZT_WINDOWS_DEPS $ENV{HOME}/.cache/zorvinka-windows)
    endif()
endif()
set(ZT_WINDOWS_PREFIX ${ZT_WINDOWS_DEPS}/${ZT_MINGW})
set(ZT_WINDOWS_QT ${ZT_WINDOWS_PREFIX}/qt6)

set(CMAKE_FIND_ROOT_PATH /usr/${ZT_MINGW} ${ZT_WINDOWS_PREFIX} ${ZT_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindZLIB would take the DLL's import library otherwise.
set(ZLIB_USE_STATIC_LIBS ON)
# Qt for Windows runs its tools (moc, uic, rcc) from the host's Qt of the
# same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

find_program(ZT_WINE wine)
if(ZT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZT_WINE})
endif()

