# How the driver installs, as libraries of its kind do: the distribution's folders,
# a versioned shared library with its private plugin libnuvra in a folder of its
# own (on Windows beside the DLL), the header, a pkg-config file and CMake package
# files for hosts, the udev rule and the documentation. Every file belongs to one of
# three components, "runtime", "dev" and "tools" (the data generator and the demo
# host), which are also the three Debian packages that CPack makes.
set(ZVK_RUNTIME_PACKAGE libzvkinstrument${PROJECT_VERSION_MAJOR})
set(ZVK_DEV_PACKAGE libzvkinstrument-dev)
set(ZVK_TOOLS_PACKAGE zvkinstrument-tools)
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
# The transform library is the driver's alone: not a library hosts link, so not in
# the loader's folders. The driver looks for it in its own folder, then in this one
# below it (transform_bridge.cpp).
install(TARGETS nuvra
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zvkinstrument COMPONENT runtime NAMELINK_SKIP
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

# The packages' maintainer: a placeholder until the builder names a real one.
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "The zvkInstrument developers <maintainers@zvkinstrument.invalid>")
endif()

# Documents, and the licences and the changelog in Debian's form, in each package's
# folder.
include(${CMAKE_CURRENT_LIST_DIR}/deb_copyright.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/deb_changelog.cmake)
zvk_write_deb_copyright(${CMAKE_BINARY_DIR}/copyright)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
zvk_write_deb_changelog(${CMAKE_SOURCE_DIR}/CHANGELOG.md "${CPACK_PACKAGE_CONTACT}" ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/docs/usb-access.md
              ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZVK_DEV_PACKAGE} COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZVK_TOOLS_PACKAGE} COMPONENT tools)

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
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Installed with DESTDIR, so that files written while installing see the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The build keeps its debugging information; the packages do not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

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
# Packages built against the library depend on this version or a later one of the
# same SONAME: the symbols file names the version each export first appeared in
# (all of today's in 9.3.14; a new export gets the version that adds it), the shlibs
# file the minimum for tools that read no symbols file. dpkg runs ldconfig through
# the trigger. CPack writes maintainer scripts that call ldconfig themselves unless
# the package brings its own: ours let udev apply the rule to an instrument that is
# already plugged in (and take the access back on removal).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(READ ${CMAKE_SOURCE_DIR}/include/zvkInstrument.h zvk_header)
string(REGEX MATCHALL "ZVK_EXPORT int ZVKAPI [A-Za-z_0-9]+" zvk_exports "${zvk_header}")
list(SORT zvk_exports)
set(zvk_symbols "libzvkInstrument.so.${PROJECT_VERSION_MAJOR} ${ZVK_RUNTIME_PACKAGE} #MINVER#\n* Build-Depends-Package: ${ZVK_DEV_PACKAGE}\n")
foreach(export IN LISTS zvk_exports)
  string(REPLACE "ZVK_EXPORT int ZVKAPI " "" export "${export}")
  string(APPEND zvk_symbols " ${export}@Base 9.3.14\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/deb/symbols "${zvk_symbols}")
file(WRITE ${CMAKE_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb_${script}.in ${CMAKE_BINARY_DIR}/deb/${script} @ONLY)
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/triggers ${CMAKE_BINARY_DIR}/deb/symbols
    ${CMAKE_BINARY_DIR}/deb/postinst ${CMAKE_BINARY_DIR}/deb/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZVK_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "driver library of the GC-IR FTIR spectrometer - development files
The driver of the FTIR spectrometer behind a gas chromatograph (GC-IR).
This package holds what a host program is built with: the C header, the
pkg-config file zvkinstrument.pc and the CMake package zvkInstrument.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZVK_TOOLS_PACKAGE})
# The demo host's dependency on the driver is the component dependency; the
# system's libraries are found as usual.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "GC-IR spectrometer driver - data generator and demo host
Tools for the driver of the FTIR spectrometer behind a gas chromatograph
(GC-IR): gcir_generate writes synthetic background and GC-run data files
for the driver's simulator, and gcir_host_demo runs a background and a
collection run through the driver, as a host program would, and reports
the chromatogram's peaks.")
include(CPack)
