# Shared compile settings and the one-target-per-folder convention.

function(kto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KTO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(KTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kto_layer(<folder> DEPS <targets...>)
# Builds every .cpp of the folder (recursively, platform sub-folders included)
# into the static library kto_<folder>. A folder without sources yet becomes an
# interface library so the layers above still configure.
function(kto_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target kto_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    kto_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kto_unit_test(<name> DEPS <targets...>) — one gtest binary from every .cpp
# in the current folder, label "unit".
function(kto_unit_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  kto_warnings(test_${name})
  gtest_discover_tests(test_${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    DISCOVERY_TIMEOUT 60)
endfunction()

if(KTO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kto_fuzz_targets(DEPS <targets...>) — every .cpp of the folder is one
# libFuzzer target fuzz_<file name>.
function(kto_fuzz_targets)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(fuzz_${stem} ${src})
    target_link_libraries(fuzz_${stem} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    kto_warnings(fuzz_${stem})
    # One target for all of them: the fuzz build needs nothing else.
    if(NOT TARGET fuzz_all)
      add_custom_target(fuzz_all)
    endif()
    add_dependencies(fuzz_all fuzz_${stem})
  endforeach()
endfunction()

# kto_benchmarks(DEPS <targets...>) — every .cpp of the folder is one Google
# Benchmark program bench_<file name>. Benchmarks are never part of ctest.
function(kto_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${stem} ${src})
    target_link_libraries(bench_${stem} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
    kto_warnings(bench_${stem})
  endforeach()
endfunction()

# kto_driver_file(<target>) — places the capture driver file npf.sys beside
# the target's file, where the configuration manager looks for it.
function(kto_driver_file target)
  file(GENERATE OUTPUT $<TARGET_FILE_DIR:${target}>/npf.sys INPUT ${PROJECT_SOURCE_DIR}/discovery/npf.sys)
endfunction()
