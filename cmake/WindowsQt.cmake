# What a Windows build of the windows needs beyond the targets themselves.
#
# import_offscreen_platform(<target>): a static Qt links only the `windows`
# platform plugin into a program by itself; tests and screenshot tools also
# run on `offscreen`, which must then be imported. A shared Qt loads plugins
# at run time, so nothing is done there (Linux, or a Qt from the installer).
#
# Cross builds run their programs under Wine, which hands QT_* variables to no
# Windows program but passes WINE-prefixed ones without the prefix. The
# emulator therefore starts them on the offscreen platform, with a flat folder
# of fonts (offscreen ignores fontconfig; without fonts every glyph is a box)
# and Qt's log on stderr instead of the debugger channel.

function(import_offscreen_platform target)
  get_target_property(qt_core_type Qt6::Core TYPE)
  if(qt_core_type STREQUAL "STATIC_LIBRARY")
    qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  endif()
endfunction()

if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  # Latin texts in the Tahoma stand-in, Chinese in Noto Sans CJK.
  set(qpa_font_dir ${CMAKE_BINARY_DIR}/qpa-fonts)
  file(MAKE_DIRECTORY ${qpa_font_dir})
  find_program(FC_MATCH_PROGRAM fc-match)
  set(qpa_font_count 0)
  # Each entry: fc-match pattern|the start of the file name it must find
  # (fc-match falls back to any font).
  foreach(entry "Liberation Sans:style=Regular|LiberationSans-" "Liberation Sans:style=Bold|LiberationSans-"
                "Noto Sans CJK SC:style=Regular|NotoSansCJK" "Noto Sans CJK SC:style=Bold|NotoSansCJK")
    if(NOT FC_MATCH_PROGRAM)
      break()
    endif()
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 pattern)
    list(GET entry 1 file_start)
    execute_process(COMMAND ${FC_MATCH_PROGRAM} -f "%{file}" "${pattern}"
                    OUTPUT_VARIABLE font_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    get_filename_component(font_name "${font_file}" NAME)
    if(font_file AND EXISTS "${font_file}" AND font_name MATCHES "^${file_start}")
      file(CREATE_LINK "${font_file}" "${qpa_font_dir}/${font_name}" SYMBOLIC)
      math(EXPR qpa_font_count "${qpa_font_count} + 1")
    endif()
  endforeach()
  if(qpa_font_count EQUAL 0)
    message(WARNING "No Liberation Sans or Noto Sans CJK found: window tests under Wine draw boxes")
  endif()
  # Wine maps drive Z: to the root; Qt takes forward slashes in paths.
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator_first)
  if(emulator_first MATCHES "/env$")
    list(INSERT CMAKE_CROSSCOMPILING_EMULATOR 1
         WINEQT_QPA_PLATFORM=offscreen "WINEQT_QPA_FONTDIR=Z:${qpa_font_dir}" WINEQT_FORCE_STDERR_LOGGING=1)
  endif()
endif()
