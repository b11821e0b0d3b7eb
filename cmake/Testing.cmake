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
function(add_gtest_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI" "PREFIX;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT")
  add_executable(${target} ${arg_SOURCES})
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
