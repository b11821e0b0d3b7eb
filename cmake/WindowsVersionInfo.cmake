# windows_version_info(<target> "<description>"): on Windows, gives the
# program's .exe a version resource, so Explorer's properties and the bench's
# records show which release runs (PROJECT_VERSION). Nothing elsewhere.
function(windows_version_info target description)
  if(NOT WIN32)
    return()
  endif()
  set(VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(FILE_DESCRIPTION "${description}")
  set(ORIGINAL_FILENAME "${target}.exe")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
