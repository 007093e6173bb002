# Sources added to every executable of a sanitizer build.
set(KV_SANITIZER_DEFAULTS "")
if(KV_SANITIZE)
  set(KV_SANITIZER_DEFAULTS ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
endif()

include(GNUInstallDirs)

# kv_program(<exe> SOURCES <files...> DEPS <libs...>)
# Builds and installs a program for users: the executable goes to bin and
# its manual page to share/man/man1. The page is <exe>.1.in beside the
# first source, with @PROJECT_VERSION@ filled in at configure time.
function(kv_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES} ${KV_SANITIZER_DEFAULTS})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(GET P_SOURCES 0 first)
  get_filename_component(page_dir ${first} DIRECTORY)
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/${page_dir}/${name}.1.in)
  if(EXISTS ${page})
    configure_file(${page} ${CMAKE_CURRENT_BINARY_DIR}/${name}.1 @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(AUTHOR_WARNING "${name} has no manual page: write ${page}")
  endif()
endfunction()

# kv_module(NAME <lib> [PROGRAM <exe> [PROGRAM_DEPS <libs...>]] DEPS <libs...>
#           [EXCLUDE <files...>])
# Builds every .cpp of the current directory except main.cpp and the
# EXCLUDE files into library <lib>; main.cpp becomes the program named
# PROGRAM (see kv_program), linked with <lib> and PROGRAM_DEPS.
function(kv_module)
  cmake_parse_arguments(M "" "NAME;PROGRAM" "DEPS;PROGRAM_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(excluded ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${M_NAME} STATIC ${sources})
  target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  if(M_PROGRAM)
    kv_program(${M_PROGRAM} SOURCES main.cpp DEPS ${M_NAME} ${M_PROGRAM_DEPS})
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
  # Test names start with the folder ("db.BTree.Insert"), so a run can be
  # reported per test program; a parameterized test keeps the name its
  # generator gives instead of the printed bytes of its parameter.
  gtest_discover_tests(${dir}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_PREFIX ${dir}.
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST)
endfunction()
