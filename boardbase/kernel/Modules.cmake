# boardbase.ko, socsim.ko and bbprobe.ko, built by the kernel's own build against the installed
# Debian headers. Only the optimised configuration builds them and boots the VM test, so that CI
# does it once. A stamp keeps Kbuild (seconds even with nothing to do) out of no-op builds.
if(NOT TERM_FUZZ AND NOT TERM_SANITIZE)
    set(BOARDBASE_KMOD_DIR ${CMAKE_CURRENT_BINARY_DIR}/kmod)
    file(GLOB boardbase_kmod_sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/src/*.[ch] ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/kernel/* ${CMAKE_CURRENT_SOURCE_DIR}/socsim/*
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/vm/bbprobe/*)
    # The armhf build cross-builds them for the ARMv7 kernel (cmake/armhf.cmake).
    set(boardbase_kmod_env)
    if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
        set(boardbase_kmod_env ${CMAKE_COMMAND} -E env BB_ARCH=arm BB_ARM_HEADERS_ROOT=${TERM_ARMHF_EXTRA})
    endif()
    add_custom_command(OUTPUT ${BOARDBASE_KMOD_DIR}/built.stamp
        COMMAND ${boardbase_kmod_env} ${CMAKE_CURRENT_SOURCE_DIR}/kernel/build-modules ${BOARDBASE_KMOD_DIR}
        COMMAND ${CMAKE_COMMAND} -E touch ${BOARDBASE_KMOD_DIR}/built.stamp
        DEPENDS ${boardbase_kmod_sources} /usr/src
        COMMENT "Building boardbase.ko, socsim.ko and bbprobe.ko"
        USES_TERMINAL VERBATIM)
    add_custom_target(boardbase_modules ALL DEPENDS ${BOARDBASE_KMOD_DIR}/built.stamp)
endif()
