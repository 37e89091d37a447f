# Shared by the libFuzzer targets: a target built with the fuzzer and sanitizer flags, and a CTest entry that
# runs it for FUZZ_SECONDS over its checked-in seeds.
set(FUZZ_SECONDS 4 CACHE STRING "How long each fuzz test runs")
set(FUZZ_SANITIZERS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# tavrin_fuzz_target(NAME <target> SEEDS <dir> MAX_LEN <n> SOURCES <files...> [INCLUDES <dirs...>] [LIBS <libs...>])
function(tavrin_fuzz_target)
  cmake_parse_arguments(FUZZ "" "NAME;SEEDS;MAX_LEN" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_executable(${FUZZ_NAME} ${FUZZ_SOURCES})
  target_include_directories(${FUZZ_NAME} PRIVATE ${FUZZ_INCLUDES})
  target_link_libraries(${FUZZ_NAME} PRIVATE ${FUZZ_LIBS})
  target_compile_options(${FUZZ_NAME} PRIVATE ${FUZZ_SANITIZERS})
  target_link_options(${FUZZ_NAME} PRIVATE ${FUZZ_SANITIZERS})
  set(work "${CMAKE_CURRENT_BINARY_DIR}/corpus/${FUZZ_NAME}")
  set(artifacts "${CMAKE_CURRENT_BINARY_DIR}/artifacts/${FUZZ_NAME}/")
  file(MAKE_DIRECTORY "${work}" "${artifacts}")
  # New inputs go to the build tree; the checked-in seeds are only read.
  add_test(NAME ${FUZZ_NAME}
    COMMAND ${FUZZ_NAME} -max_total_time=${FUZZ_SECONDS} -seed=1 -rss_limit_mb=2048 -max_len=${FUZZ_MAX_LEN}
            -print_final_stats=1 "-artifact_prefix=${artifacts}" "${work}" "${FUZZ_SEEDS}")
  set_tests_properties(${FUZZ_NAME} PROPERTIES LABELS fuzz)
endfunction()
