# add_gtest_program(<target> SOURCES <file>... [LIBS <lib>...] [PREFIX <name.>]
#                   [LABELS <label>...] [ENVIRONMENT <VAR=value>...] [TIMEOUT <s>] [GUI])
#
# One GoogleTest program and its ctest entries. GUI programs run on the
# offscreen platform with the window tests' main() and carry the label "gui".
# The tests are listed when ctest runs, not at build time: a sanitizer or
# Wine start per program is paid only by the presets that run them.
#
# Every program is a dependency of the target `test_programs`; the ones
# labelled "threads" also of `threads_test_programs`, so a preset that runs
# one label builds only what that label needs.
#
# Every program takes GoogleTest and the standard headers the tests use from
# a shared precompiled header (the window tests' also has the Qt headers they
# use), which saves the parsing each test source would repeat, and builds its
# own code at -O0 (see test_code_options). -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# builds without it; a source must compile either way, so each still includes
# what it uses (clang-tidy reads them without it).
function(add_gtest_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI" "PREFIX;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT")
  add_executable(${target} ${arg_SOURCES})
  use_test_pch(${target} ${arg_GUI})
  set(labels ${arg_LABELS})
  set(environment ${arg_ENVIRONMENT})
  if(arg_GUI)
    target_link_libraries(${target} PRIVATE ${arg_LIBS} test_window_main Qt6::Test)
    import_offscreen_platform(${target})
    list(APPEND labels gui)
    list(APPEND environment QT_QPA_PLATFORM=offscreen)
  else()
    target_link_libraries(${target} PRIVATE ${arg_LIBS} GTest::gtest_main)
  endif()
  list(REMOVE_DUPLICATES labels)

  set(properties)
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(environment)
    list(APPEND properties ENVIRONMENT "${environment}")
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  set(prefix_args)
  if(arg_PREFIX)
    set(prefix_args TEST_PREFIX ${arg_PREFIX})
  endif()
  gtest_discover_tests(${target} ${prefix_args} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})

  set_property(GLOBAL APPEND PROPERTY HFT_TEST_PROGRAMS ${target})
  if("threads" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY HFT_THREADS_TEST_PROGRAMS ${target})
  endif()
endfunction()

# The aggregate targets; called once, after every test folder.
function(add_test_program_targets)
  get_property(all GLOBAL PROPERTY HFT_TEST_PROGRAMS)
  get_property(threads GLOBAL PROPERTY HFT_THREADS_TEST_PROGRAMS)
  add_custom_target(test_programs DEPENDS ${all})
  add_custom_target(threads_test_programs DEPENDS ${threads})
endfunction()

# use_test_pch(<target> <gui>): the target reuses the test programs'
# precompiled header (gui true: the window tests' one). GCC takes a
# precompiled header only where the options and the macros it mentions are
# the ones it was made with (else -Winvalid-pch, an error with -Werror), so
# its owner is a small target with the flags its users share: every test
# program gets the -fPIC that Qt asks of the programs linking it, and since
# Qt Test names the test's own folder in a macro, each folder of window tests
# has its own.
function(use_test_pch target gui)
  set(pch test_pch)
  if(gui)
    string(REPLACE "${PROJECT_SOURCE_DIR}" "" folder "${CMAKE_CURRENT_SOURCE_DIR}")
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    set(pch test_pch_gui${folder})
  endif()
  if(NOT TARGET ${pch})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${pch}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the test programs' precompiled header.\n")
    add_library(${pch} OBJECT ${source})
    target_link_libraries(${pch} PRIVATE GTest::gtest Threads::Threads)
    target_precompile_headers(${pch} PRIVATE
      <gtest/gtest.h>
      <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
      <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
      <string> <thread> <vector>)
    if(gui)
      target_link_libraries(${pch} PRIVATE Qt6::Widgets Qt6::Test)
      target_precompile_headers(${pch} PRIVATE
        <QAbstractButton> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QImage> <QLabel>
        <QLineEdit> <QPainter> <QPushButton> <QTest> <QTimer> <QWidget>)
    endif()
    test_code_options(${pch})
  endif()
  test_code_options(${target})
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# test_code_options(<target>): the options of the tests' own code, shared by
# every test program, its precompiled header's owner and the test-only
# support libraries.
function(test_code_options target)
  if(TARGET Qt6::Core)
    get_target_property(qt_options Qt6::Core INTERFACE_COMPILE_OPTIONS)
    if("-fPIC" IN_LIST qt_options)
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # The tests' own code builds without optimisation: most of a test
    # source's build time is the optimiser's (half of it under the
    # sanitizers), and the code under test keeps its optimisation in its own
    # libraries.
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A precompiled header changes what GCC inlines, which brings out its
    # false bounds warnings in std::string's operator+ (seen with GCC 12).
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()
