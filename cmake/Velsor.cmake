# Shared build settings for every target of our own.

# Warnings are errors on our code; never -ffast-math (NaN handling matters).
function(velsor_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -fno-fast-math)
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

# Test and benchmark code built without optimisation when VELSOR_LIGHT_TEST_BUILD is on (the CI
# preset): the code under test keeps its full optimisation, and the test executables, which are
# most of the translation units and the heaviest in templates, build about a sixth faster than at
# -O1 (the whole suite then runs about 25 s longer on 8 cores, far less than the build saves).
function(velsor_test_code target)
  velsor_defaults(${target})
  if(VELSOR_LIGHT_TEST_BUILD)
    target_compile_options(${target} PRIVATE -O0)
    set_property(TARGET ${target} PROPERTY VELSOR_UNOPTIMISED ON)
  endif()
endfunction()

# What starts a test that only takes the CPU and keeps no clock of its own (a picture drawn and
# compared with its reviewed one): a lower priority, so that on a machine of few cores the tests
# that wait on audio clocks and timeouts get a core as soon as they wake, and these take the
# time the others leave.
set(VELSOR_CPU_ONLY_TEST nice -n 10)

# Batches a target's sources when VELSOR_UNITY_BUILD is on. Files of one target must then not
# define the same name twice, also in anonymous namespaces.
function(velsor_unity target)
  if(VELSOR_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${VELSOR_UNITY_BATCH})
    # A batch includes .cpp files, so GCC takes their anonymous-namespace types for a header's
    # and warns where a coroutine frame or member holds one; and it inlines more across a batch,
    # which brings false maybe-uninitialized reports. Both stay errors in one-file builds.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage
                                             -Wno-error=maybe-uninitialized)
    # Sources are still being added after this call (generated files, target_sources): the
    # batches are chosen once the whole tree is read (a deferred call reads its arguments when it
    # runs, so the name goes in as a literal).
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL
                                             _velsor_balance_unity [[${target}]])")
  endif()
endfunction()

# Compiles a target of up to twice VELSOR_UNITY_BATCH sources as one batch. A batch pays the shared
# headers and what they instantiate once (most of its time: a batch of the one test file left over
# after eight takes about 40 % of the time of the batch of eight beside it), so a target split into
# two small batches pays that twice. A larger target compiled without optimisation (the tests of
# the CI build) is split evenly into the fewest batches of at most twice VELSOR_UNITY_BATCH: its
# five test targets then take about 310 s of CPU instead of 416 s, each batch under 2.1 GB. A
# larger optimised target stays in batches of VELSOR_UNITY_BATCH: there the optimiser's time grew
# faster than a batch's sources (the account, program and platform libraries took 314 s in
# batches of up to sixteen, 276 s in batches of eight).
function(_velsor_balance_unity target)
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  # A target's precompiled header (kept for the one-file builds of development) does not pay in
  # batches: a batch of eight program tests takes as long with it as without, loading the 300 MB
  # header costs what parsing saves, and making it costs as much as a batch.
  set_property(TARGET ${target} PROPERTY DISABLE_PRECOMPILE_HEADERS ON)
  # VELSOR_UNITY_SPLIT keeps a target in batches of VELSOR_UNITY_BATCH.
  get_target_property(split ${target} VELSOR_UNITY_SPLIT)
  if(split)
    return()
  endif()
  # A target that chose its own batch size keeps it.
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT size EQUAL VELSOR_UNITY_BATCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
  list(LENGTH sources count)
  math(EXPR most "2 * ${VELSOR_UNITY_BATCH}")
  if(NOT count GREATER VELSOR_UNITY_BATCH)
    return()
  endif()
  if(NOT count GREATER most)
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_BATCH_SIZE ${count})
    return()
  endif()
  get_target_property(unoptimised ${target} VELSOR_UNOPTIMISED)
  if(NOT unoptimised)
    return()
  endif()
  # Batches are filled in order, so sources split evenly over the fewest batches leave no short
  # last batch that pays the headers for a file or two.
  math(EXPR batches "(${count} + ${most} - 1) / ${most}")
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  set_property(TARGET ${target} PROPERTY UNITY_BUILD_BATCH_SIZE ${size})
endfunction()

# Registers the GoogleTest cases of a test executable with CTest.
#   velsor_discover_tests(target [AUDIO_SERVER_TESTS filter])
# AUDIO_SERVER_TESTS names, as a GoogleTest filter ("Suite.*:Other.Case"), the cases that start
# a private audio server (tests/support's PulseServer). They run once on PulseAudio and once more,
# named "pipewire:<case>", on a private PipeWire stack. The harness is told the filter, so that a
# case outside it that starts a server fails instead of never running on PipeWire.
#
# Every test sees the window's fonts only (cmake/TestFonts.cmake): several run the window. The
# fonts go in ENVIRONMENT and the harness's variables in ENVIRONMENT_MODIFICATION, one value each,
# since a property value cannot hold a list here.
function(velsor_discover_tests target)
  cmake_parse_arguments(ARG "" "AUDIO_SERVER_TESTS" "" ${ARGN})
  set(_properties TIMEOUT 300)
  if(VELSOR_TEST_FONTCONFIG)
    list(APPEND _properties ENVIRONMENT "${VELSOR_TEST_FONTCONFIG}")
  endif()
  if(NOT ARG_AUDIO_SERVER_TESTS)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${_properties})
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${_properties} ENVIRONMENT_MODIFICATION
                                  "VELSOR_AUDIO_SERVER_TESTS=set:${ARG_AUDIO_SERVER_TESTS}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "pipewire:" TEST_FILTER "${ARG_AUDIO_SERVER_TESTS}"
                       PROPERTIES ${_properties} ENVIRONMENT_MODIFICATION
                                  "VELSOR_TEST_AUDIO_SERVER=set:pipewire")
endfunction()

# Starts the named GoogleTest cases of this folder (and their "pipewire:" runs) early in a run:
#   velsor_long_tests(Suite.Case ...)
# A case that mostly waits (a provider away for half a minute) and started among the last held
# the whole run's end for its length while the cores stood idle. Called after the folder's
# velsor_discover_tests, so that the cases exist when ctest reads the costs.
function(velsor_long_tests)
  set(names "")
  foreach(name ${ARGN})
    string(APPEND names " [==[${name}]==] [==[pipewire:${name}]==]")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/long_tests.cmake)
  file(WRITE ${file} "set_tests_properties(${names} PROPERTIES COST 500)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# A library with the usual layout: include/, src/*.cpp, tests/*.cpp, bench/*.cpp.
#   velsor_library(NAME core DEPS ... [HEAVY] [TEST_ONLY] [AUDIO_SERVER_TESTS filter])
# creates velsor_<NAME> (alias velsor::<NAME>) and, when tests exist, velsor_<NAME>_tests.
# TEST_ONLY marks a library that only tests use (built like test code); AUDIO_SERVER_TESTS is
# velsor_discover_tests' filter for the tests.
function(velsor_library)
  cmake_parse_arguments(ARG "HEAVY;TEST_ONLY" "NAME;AUDIO_SERVER_TESTS"
                        "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(target velsor_${ARG_NAME})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(ARG_TEST_ONLY)
      velsor_test_code(${target})
    else()
      velsor_defaults(${target})
    endif()
    if(ARG_HEAVY)
      set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE velsor_heavy)
    endif()
    velsor_unity(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    target_compile_features(${target} INTERFACE cxx_std_23)
  endif()
  add_library(velsor::${ARG_NAME} ALIAS ${target})

  if(VELSOR_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                         ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS}
                            GTest::gmock GTest::gtest_main)
      velsor_test_code(${target}_tests)
      velsor_unity(${target}_tests)
      velsor_discover_tests(${target}_tests AUDIO_SERVER_TESTS "${ARG_AUDIO_SERVER_TESTS}")
    endif()
  endif()

  if(VELSOR_BUILD_BENCHMARKS)
    file(GLOB_RECURSE benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
    if(benches)
      add_executable(${target}_bench ${benches})
      target_link_libraries(${target}_bench PRIVATE ${target} benchmark::benchmark_main)
      velsor_test_code(${target}_bench)
    endif()
  endif()
endfunction()

# libFuzzer targets (the `fuzz` preset, clang only). A library under test is instrumented for
# coverage and with the address and undefined-behaviour sanitizers, so that the search is guided
# and a fault is caught where it happens:
#   velsor_fuzz_instrument(velsor_providers)
#   velsor_fuzzer(qwen_frames fuzz/qwen_frames_fuzz.cpp velsor_providers)
# makes velsor_fuzz_qwen_frames; run it with its seeds, for example:
#   build/fuzz/libs/providers/velsor_fuzz_qwen_frames -max_total_time=600 \
#     libs/providers/fuzz/seeds/qwen_frames
function(velsor_fuzz_instrument target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                           -fno-sanitize-recover=undefined)
endfunction()

function(velsor_fuzzer name source)
  set(target velsor_fuzz_${name})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARGN})
  velsor_defaults(${target})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# Refuses to configure when `target` links, directly or through its libraries, one of the
# targets after FORBIDDEN: a library that must stay below the window (the start path) never
# brings the window library or the toolkit into what links it.
#   velsor_forbid_links(velsor_app_start FORBIDDEN velsor_ui Qt6::Core)
function(velsor_forbid_links target)
  cmake_parse_arguments(ARG "" "" "FORBIDDEN" ${ARGN})
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(TARGET ${current})
      get_target_property(aliased ${current} ALIASED_TARGET)
      if(aliased)
        set(current ${aliased})
      endif()
    endif()
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    foreach(forbidden IN LISTS ARG_FORBIDDEN)
      set(name ${forbidden})
      if(TARGET ${forbidden})
        get_target_property(forbidden_aliased ${forbidden} ALIASED_TARGET)
        if(forbidden_aliased)
          set(name ${forbidden_aliased})
        endif()
      endif()
      if(current STREQUAL name)
        message(FATAL_ERROR "${target} links ${forbidden}, which it must not")
      endif()
    endforeach()
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      # Generator expressions ($<LINK_ONLY:x>) name their target inside.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link MATCHES "^\\$<")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
endfunction()
