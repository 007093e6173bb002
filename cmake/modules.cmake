# Sources added to every executable of a sanitizer build.
set(KV_SANITIZER_DEFAULTS "")
if(KV_SANITIZE)
  set(KV_SANITIZER_DEFAULTS ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
endif()

# kv_module(NAME <lib> [PROGRAM <exe>] DEPS <libs...>)
# Builds every .cpp of the current directory except main.cpp into library
# <lib>; main.cpp becomes the program named PROGRAM.
function(kv_module)
  cmake_parse_arguments(M "" "NAME;PROGRAM" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${M_NAME} STATIC ${sources})
  target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  if(M_PROGRAM)
    add_executable(${M_PROGRAM} main.cpp ${KV_SANITIZER_DEFAULTS})
    target_link_libraries(${M_PROGRAM} PRIVATE ${M_NAME})
  endif()
endfunction()

# kv_test_suite(<dir> DEPS <libs...>)
# One GoogleTest executable <dir>_tests from tests/<dir>/*.cpp.
function(kv_test_suite dir)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  add_executable(${dir}_tests ${sources} ${KV_SANITIZER_DEFAULTS}
    ${PROJECT_SOURCE_DIR}/cmake/test_environment.cpp)
  target_compile_definitions(${dir}_tests PRIVATE
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${dir}_tests PRIVATE ${T_DEPS} kvtestsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${dir}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST)
endfunction()
