# How the driver installs, as libraries of its kind do: the distribution's folders,
# a versioned shared library with libnuvra beside it (the driver loads it from its
# own folder), the header, a pkg-config file and CMake package files for hosts, the
# udev rule and the documentation. Every file belongs to one of two components,
# "runtime" and "dev", which are also the two Debian packages that CPack makes.
set(ZVK_RUNTIME_PACKAGE libzvkinstrument${PROJECT_VERSION_MAJOR})
set(ZVK_DEV_PACKAGE libzvkinstrument-dev)
# Debian wants each package's documents in a folder named after the package.
set(CMAKE_INSTALL_DOCDIR share/doc/${ZVK_RUNTIME_PACKAGE} CACHE PATH "Documentation (DATAROOTDIR/doc/...)")
# On Debian the libraries' folder is the multiarch one below any prefix (where the
# loader, pkg-config and CMake look), not only below /usr as GNUInstallDirs has it.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT WIN32)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  # The Windows name stays "zvkInstrument.dll", which hosts load by that name.
  set_target_properties(zvkInstrument PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
target_include_directories(zvkInstrument INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                                   $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS zvkInstrument EXPORT zvkInstrumentTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS nuvra
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/include/zvkInstrument.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# find_package(zvkInstrument 9.x) gives zvkInstrument::zvkInstrument from any
# installed 9.y, y >= x; another major version is incompatible.
set(zvk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zvkInstrument)
install(EXPORT zvkInstrumentTargets NAMESPACE zvkInstrument:: DESTINATION ${zvk_cmake_dir} COMPONENT dev)
file(WRITE ${CMAKE_BINARY_DIR}/zvkInstrumentConfig.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/zvkInstrumentTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zvkInstrumentConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zvkInstrumentConfig.cmake ${CMAKE_BINARY_DIR}/zvkInstrumentConfigVersion.cmake
        DESTINATION ${zvk_cmake_dir} COMPONENT dev)

# The pkg-config file is written when installing, so that its prefix is the one
# installed to (`cmake --install --prefix`, or /usr in the Debian package). It goes
# straight to its place: several installs of one build tree may run at once.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(zvk_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(zvk_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(zvk_pc_LIBDIR [[${zvk_pc_LIBDIR}]])
  set(zvk_pc_INCLUDEDIR [[${zvk_pc_INCLUDEDIR}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(zvk_pc_dir [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])
  if(NOT IS_ABSOLUTE \"\${zvk_pc_dir}\")
    set(zvk_pc_dir \"\${CMAKE_INSTALL_PREFIX}/\${zvk_pc_dir}\")
  endif()
  set(zvk_pc \"\$ENV{DESTDIR}\${zvk_pc_dir}/zvkinstrument.pc\")
  message(STATUS \"Installing: \${zvk_pc}\")
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/zvkinstrument.pc.in]] \"\${zvk_pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zvk_pc}\")
" COMPONENT dev)

# Documents, and the licences in Debian's form, in each package's folder.
include(${CMAKE_CURRENT_LIST_DIR}/deb_copyright.cmake)
zvk_write_deb_copyright(${CMAKE_BINARY_DIR}/copyright)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/usb-access.md ${CMAKE_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${CMAKE_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZVK_DEV_PACKAGE} COMPONENT dev)

if(WIN32)
  return()
endif()

# Lets users without root open the instrument (see docs/usb-access.md).
set(ZVK_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Where cmake --install puts the udev rule for the instrument's USB chip")
install(FILES ${CMAKE_SOURCE_DIR}/udev/60-zvkinstrument.rules DESTINATION ${ZVK_UDEV_RULES_DIR} COMPONENT runtime)

# `cpack -G DEB` in the build folder: the run-time package (the two libraries, the
# udev rule, the documents) and the -dev package (header, pkg-config and CMake files).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zvkinstrument)
set(CPACK_PACKAGE_VENDOR "The zvkInstrument developers")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "The zvkInstrument developers <maintainers@zvkinstrument.invalid>")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Installed with DESTDIR, so that files written while installing see the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The build keeps its debugging information; the packages do not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZVK_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "driver library of the GC-IR FTIR spectrometer
The driver of the FTIR spectrometer behind a gas chromatograph (GC-IR): it
opens the instrument over USB (libftdi) or a simulator, acquires and coadds
scans on a worker thread, turns them into absorbance spectra and a
Gram-Schmidt chromatogram, and writes SPC files. Hosts use its flat C
interface. The package holds the library, its transform library libnuvra
and the udev rule that opens the instrument to users without root.")
# The shlibs file tells packages built against the library which package to depend
# on. dpkg runs ldconfig through the trigger (CPack also calls it from the scripts
# it writes).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
file(WRITE ${CMAKE_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZVK_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "driver library of the GC-IR FTIR spectrometer - development files
The driver of the FTIR spectrometer behind a gas chromatograph (GC-IR).
This package holds what a host program is built with: the C header, the
pkg-config file zvkinstrument.pc and the CMake package zvkInstrument.")
include(CPack)
