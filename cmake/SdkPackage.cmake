# What `cmake --install` puts under the prefix: the four libraries (with their
# SONAME versions), their public headers, a CMake package (find_package(
# BiometricSdk) gives the imported targets BiometricSdk::<Name>) and one
# pkg-config file per library. Nothing else of the build is installed.
include(CMakePackageConfigHelpers)

set(SDK_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/BiometricSdk")

# sdk_install_library(<Name>): the library, its header include/<Name>.h and
# <Name>.pc. The .pc file finds its prefix from its own place, so the tree can
# be installed under any prefix (cmake --install --prefix) and moved.
function(sdk_install_library name)
  install(TARGETS ${name} EXPORT BiometricSdkTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/include/${name}.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  file(RELATIVE_PATH SDK_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" SDK_PC_TO_PREFIX "${SDK_PC_TO_PREFIX}")
  set(SDK_PC_NAME ${name})
  configure_file("${PROJECT_SOURCE_DIR}/cmake/sdk.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endfunction()

# sdk_install_package(): the CMake package of every library installed above.
function(sdk_install_package)
  install(EXPORT BiometricSdkTargets NAMESPACE BiometricSdk:: DESTINATION "${SDK_PACKAGE_DIR}")
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/BiometricSdkConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/BiometricSdkConfig.cmake" INSTALL_DESTINATION "${SDK_PACKAGE_DIR}")
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/BiometricSdkConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/BiometricSdkConfig.cmake"
                "${PROJECT_BINARY_DIR}/BiometricSdkConfigVersion.cmake"
          DESTINATION "${SDK_PACKAGE_DIR}")
endfunction()
