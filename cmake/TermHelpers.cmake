# Helpers shared by every component's CMakeLists.txt.

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(term_add_subdirs)
    file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# term_add_gtest(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>]
#                [SHARDS <n>])
# One GoogleTest program, run by CTest as one test carrying <label> (the subsystem). With SHARDS,
# a long program is run as <n> CTest entries "<name>.<i>of<n>", each taking every n-th case
# (GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), so that its cases run side by side.
function(term_add_gtest name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
    if(TERM_FUZZ)
        return()
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # The test programs' own code is built without optimisation: it is most of the compile time
    # and none of what the tests measure; the code under test keeps the build's flags.
    target_compile_options(${name} PRIVATE -O0 -g1)
    set(env "TERM_BUILD_DIR=${CMAKE_BINARY_DIR}")
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        # The armhf build: the tests run under qemu-arm (simtest::emulated()), some ten times
        # slower than natively.
        list(APPEND env "TERM_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
    elseif(TERM_SANITIZE)
        # AddressSanitizer and UBSan make the programs some three times slower.
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 2")
    endif()
    if(NOT T_SHARDS OR T_SHARDS LESS 2)
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
            ENVIRONMENT "${env}")
        return()
    endif()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        set(test ${name}.${number}of${T_SHARDS})
        add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${test} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
            ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
endfunction()

# merchant_app_shards(STEM SCRIPT TIMEOUT PARTS part... [ARGS arg...] [LABEL label]): a shell test
# of merchantapp under scripts/terminal whose cases run as shards side by side: one test
# STEM_<part>_test per part, each running SCRIPT (in the current source folder) REPO BIN_DIR
# [arg...] <part> on a terminal of its own; labelled LABEL (default merchant), skipped (77) unless
# run as root.
function(merchant_app_shards stem script timeout)
    cmake_parse_arguments(S "" "LABEL" "PARTS;ARGS" ${ARGN})
    if(NOT S_LABEL)
        set(S_LABEL merchant)
    endif()
    foreach(part ${S_PARTS})
        add_test(NAME ${stem}_${part}_test
                 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:merchantapp>
                         ${S_ARGS} ${part})
        set_tests_properties(${stem}_${part}_test PROPERTIES LABELS ${S_LABEL} TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
    endforeach()
endfunction()

# term_add_fuzz(<name> SOURCES <files...> [LIBS <targets...>])
# A fuzz target whose LLVMFuzzerTestOneInput lives in SOURCES and whose seed corpus is
# ${CMAKE_CURRENT_SOURCE_DIR}/corpus. In a fuzz build it links libFuzzer; in the other builds it
# links a replay driver and CTest runs it over the corpus (label "fuzz").
function(term_add_fuzz name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    if(TERM_FUZZ)
        add_executable(fuzz_${name} ${F_SOURCES})
        target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        set_property(GLOBAL APPEND PROPERTY TERM_FUZZ_TARGETS "fuzz_${name}|${corpus}")
        if(NOT TARGET fuzz_all)
            add_custom_target(fuzz_all)
        endif()
        add_dependencies(fuzz_all fuzz_${name})
    else()
        # The replay driver is compiled once for every target (fuzz/CMakeLists.txt).
        add_executable(fuzz_${name} ${F_SOURCES} $<TARGET_OBJECTS:replay_driver>)
        target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
        add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${corpus})
        set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" TIMEOUT 300)
    endif()
endfunction()

# term_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
# A Google Benchmark program. CTest runs it once in a short smoke mode (label "bench") so that it
# keeps building and running; scripts/bench runs it for real.
function(term_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    if(TERM_FUZZ OR NOT benchmark_FOUND)
        return()
    endif()
    add_executable(bench_${name} ${B_SOURCES})
    target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
    add_test(NAME bench_${name} COMMAND bench_${name} --benchmark_min_time=0.01)
    set_tests_properties(bench_${name} PROPERTIES LABELS "bench" TIMEOUT 300)
endfunction()

# sim_hub_module(<static library>): a simulator facility's hub module. It is linked into simhub
# whole, so that its self-registering objects are kept (see the end of the top CMakeLists.txt).
function(sim_hub_module lib)
    set_property(GLOBAL APPEND PROPERTY SIM_HUB_MODULES ${lib})
endfunction()

# term_add_tests(): adds the component's tests/ folder (not in a fuzz build).
macro(term_add_tests)
    if(NOT TERM_FUZZ AND NOT TERM_DEVICE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
        add_subdirectory(tests)
    endif()
endmacro()

# term_standin_library(<name> SOURCES <files...> [LIBS <targets...>]): a library of stand-ins for a
# neighbour that has not landed, named after that neighbour. Only tests and the simulator builds of
# deliverables link it, with term_link_standins; never a product library, never the device build.
function(term_standin_library name)
    cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${S_SOURCES})
    target_link_libraries(${name} PUBLIC ${S_LIBS})
endfunction()

# term_link_standins(<target> <standin libraries...>): links every object of each stand-in library,
# so that a real definition of the same name on the link line fails the link (duplicate symbol)
# instead of being silently passed over for the stand-in, or the other way round.
function(term_link_standins target)
    if(TERM_DEVICE)
        message(FATAL_ERROR "${target}: stand-ins are not linked in the device build")
    endif()
    foreach(lib IN LISTS ARGN)
        target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endforeach()
endfunction()
