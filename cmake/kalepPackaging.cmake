# Package files for the installed library: the CMake config with its
# exported targets, and kalep.pc for pkg-config. Included from the top
# CMakeLists.txt after kalep/, so that every library the target links is
# known (a static kalep passes its own dependencies on to the consumer).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_target_property(kalep_links kalep LINK_LIBRARIES)
if(NOT kalep_links)
  set(kalep_links "")
endif()
get_target_property(kalep_type kalep TYPE)

set(KALEP_CONFIG_DEPENDENCIES "")
set(KALEP_PC_REQUIRES_PRIVATE "")
if("ZLIB::ZLIB" IN_LIST kalep_links)
  if(kalep_type STREQUAL "STATIC_LIBRARY")
    string(APPEND KALEP_CONFIG_DEPENDENCIES "find_dependency(ZLIB)\n")
  endif()
  set(KALEP_PC_REQUIRES_PRIVATE "zlib")
endif()
if("JPEG::JPEG" IN_LIST kalep_links)
  if(kalep_type STREQUAL "STATIC_LIBRARY")
    string(APPEND KALEP_CONFIG_DEPENDENCIES "find_dependency(JPEG)\nfind_dependency(charls CONFIG)\n")
  endif()
  string(APPEND KALEP_PC_REQUIRES_PRIVATE " libjpeg charls")
endif()
if("OpenSSL::Crypto" IN_LIST kalep_links)
  if(kalep_type STREQUAL "STATIC_LIBRARY")
    string(APPEND KALEP_CONFIG_DEPENDENCIES "find_dependency(OpenSSL COMPONENTS Crypto)\n")
  endif()
  string(APPEND KALEP_PC_REQUIRES_PRIVATE " libcrypto")
endif()
if("PNG::PNG" IN_LIST kalep_links)
  if(kalep_type STREQUAL "STATIC_LIBRARY")
    string(APPEND KALEP_CONFIG_DEPENDENCIES "find_dependency(PNG)\n")
  endif()
  string(APPEND KALEP_PC_REQUIRES_PRIVATE " libpng")
endif()
# The image codecs' libraries, found by pkg-config.
foreach(module ${KALEP_CODEC_PC_MODULES})
  string(APPEND KALEP_PC_REQUIRES_PRIVATE " ${module}")
endforeach()
string(STRIP "${KALEP_PC_REQUIRES_PRIVATE}" KALEP_PC_REQUIRES_PRIVATE)
# Codec libraries without a usable pkg-config file, by name.
set(KALEP_PC_LIBS_PRIVATE "")
foreach(library ${KALEP_CODEC_PC_LIBS})
  string(APPEND KALEP_PC_LIBS_PRIVATE " -l${library}")
endforeach()
string(STRIP "${KALEP_PC_LIBS_PRIVATE}" KALEP_PC_LIBS_PRIVATE)

install(EXPORT kalepTargets NAMESPACE kalep:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kalep)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kalepConfig.cmake.in
  ${kalep_BINARY_DIR}/kalep/kalepConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kalep)
write_basic_package_version_file(${kalep_BINARY_DIR}/kalep/kalepConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${kalep_BINARY_DIR}/kalep/kalepConfig.cmake ${kalep_BINARY_DIR}/kalep/kalepConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kalep)

# kalep.pc finds the prefix from its own place (${pcfiledir}), so that an
# installation moved or installed with "cmake --install --prefix" works.
set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(KALEP_PC_PREFIX "\${pcfiledir}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KALEP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REPLACE "/" ";" pc_parts "${pc_dir}")
  foreach(part ${pc_parts})
    string(APPEND KALEP_PC_PREFIX "/..")
  endforeach()
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(KALEP_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(KALEP_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kalep.pc.in ${kalep_BINARY_DIR}/kalep/kalep.pc @ONLY)
install(FILES ${kalep_BINARY_DIR}/kalep/kalep.pc DESTINATION ${pc_dir})
