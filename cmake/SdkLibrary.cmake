# sdk_add_library(<Name> DIRS <dir>... EXPORT_MAP <file> CORE <core> [LIBS <lib>...])
#
# Builds every source below DIRS once, as position-independent objects, into
#   <core>  a static archive that tests and tools link directly, and
#   <Name>  the deliverable lib<Name>.so, whose dynamic symbol table holds only
#           the public names listed in EXPORT_MAP (everything else is hidden),
#           installed with its header (see SdkPackage.cmake).
# New source files are picked up without editing any CMakeLists, and so are
# trained model tables in a DIRS folder's models/ (cmake/ModelTables.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/ModelTables.cmake")

function(sdk_add_library name)
  cmake_parse_arguments(ARG "" "EXPORT_MAP;CORE" "DIRS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # A deliverable with no code yet still builds as an empty library.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet\n")
    set(sources "${stub}")
  endif()

  add_library(${name}_objects OBJECT ${sources})
  foreach(dir IN LISTS ARG_DIRS)
    sdk_model_tables(${name}_objects "${PROJECT_SOURCE_DIR}/${dir}/models")
  endforeach()
  target_include_directories(${name}_objects PRIVATE
    "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name}_objects PRIVATE SDK_BUILDING_${name})
  target_compile_options(${name}_objects PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  # Only for include paths and compile definitions of the dependencies.
  foreach(lib IN ITEMS platform ${ARG_LIBS})
    target_include_directories(${name}_objects PRIVATE
      $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name}_objects PRIVATE
      $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()

  add_library(${ARG_CORE} STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${ARG_CORE} PUBLIC
    "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${ARG_CORE} PUBLIC platform ${ARG_LIBS})

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  target_link_libraries(${name} PRIVATE platform ${ARG_LIBS})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${ARG_EXPORT_MAP}")
  # clang leaves the sanitizer runtimes out of shared libraries (the program
  # brings them), so the no-undefined check only holds in plain builds.
  if(NOT SANITIZE AND NOT BUILD_FUZZERS)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  # Installed, a library finds the others of the SDK beside itself.
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS "${ARG_EXPORT_MAP}"
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  sdk_install_library(${name})
endfunction()
