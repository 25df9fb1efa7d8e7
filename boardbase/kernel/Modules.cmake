# boardbase.ko, socsim.ko and bbprobe.ko, built by the kernel's own build against the installed
# Debian headers. Only the optimised configuration builds them and boots the VM test, so that CI
# does it once.
if(NOT TERM_FUZZ AND NOT TERM_SANITIZE)
    set(BOARDBASE_KMOD_DIR ${CMAKE_CURRENT_BINARY_DIR}/kmod)
    add_custom_target(boardbase_modules ALL
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/kernel/build-modules ${BOARDBASE_KMOD_DIR}
        COMMENT "Building boardbase.ko, socsim.ko and bbprobe.ko"
        USES_TERMINAL VERBATIM)
endif()
