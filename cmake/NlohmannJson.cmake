# nlohmann-json (header-only) as the target nlohmann_json::nlohmann_json,
# visible in the whole tree. Natively, from its CMake package. A cross build
# finds no package for its target (Debian ships it for the build machine
# only), and the build machine's /usr/include must not go on a cross
# compiler's include path: the headers get a folder of their own in the
# build tree, a link to the build machine's copy.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3.10 REQUIRED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES IMPORTED_GLOBAL TRUE)
  return()
endif()
find_path(NLOHMANN_JSON_HOST_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT NLOHMANN_JSON_HOST_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian: nlohmann-json3-dev)")
endif()
set(nlohmann_json_cross_include ${CMAKE_BINARY_DIR}/nlohmann-json-include)
file(MAKE_DIRECTORY ${nlohmann_json_cross_include})
file(CREATE_LINK ${NLOHMANN_JSON_HOST_INCLUDE}/nlohmann ${nlohmann_json_cross_include}/nlohmann
     SYMBOLIC COPY_ON_ERROR)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_json_cross_include})
