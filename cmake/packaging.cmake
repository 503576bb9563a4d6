# Installation and Debian packages, driven by VANTREL_ARCH.
#
# Included from the top CMakeLists.txt before the targets, it sets the
# install folders (the library goes to the architecture's multiarch folder)
# and the install rules of what is not a target, and defines the target
# `deb`. Run as a script (cmake -P, which `deb` does), it makes the packages
# from the build tree:
#
#   libvantrel      the library                        Multi-Arch: same
#   libvantrel-dev  vantrel.h and vantrel.pc           Multi-Arch: same
#   vantrel         the tools of one architecture (both ship /usr/bin/vantrel)
#   python3-vantrel the Python package, with the titration chemistry as a
#                   shared object of its own (and on i386 the calls of the
#                   library for ctypes)                Multi-Arch: same
#
# The packages of i386 and amd64 but vantrel can be installed side by side:
# their architecture-specific files lie under the multiarch folder (the
# Python package's under a folder of that name in the package), and the
# files both ship (header, modules, copyright, changelog) are byte for byte
# the same.

# Package metadata, for both modes.
set(VANTREL_MAINTAINER "Seed 9973fdaf maintainers <maintainers@users.noreply.c-seed-9973fdaf.example>")
set(VANTREL_DEBIAN_REVISION 1)
set(libvantrel_COMPONENT library)
set(libvantrel_SECTION libs)
set(libvantrel_MULTI_ARCH same)
set(libvantrel_SUMMARY "driver library for the QDX580 bench pH meter")
set(libvantrel_DESCRIPTION
  "libvantrel.so reads the QDX580 bench pH meter on the first serial port,"
  "/dev/ttyS0: pH, electrode potential in mV and temperature in degrees"
  "Celsius. Measurement host programs load it at run time and call its 58"
  "entry points by name, in several calling forms (registers, stdcall,"
  "doubles only, doubles through addresses). Each reading is one complete"
  "serial transaction of at least 300 ms.")
set(libvantrel-dev_COMPONENT development)
set(libvantrel-dev_SECTION libdevel)
set(libvantrel-dev_MULTI_ARCH same)
set(libvantrel-dev_DEPENDS "libvantrel (= @VERSION@)")
set(libvantrel-dev_SUMMARY "driver library for the QDX580 bench pH meter - development files")
set(libvantrel-dev_DESCRIPTION
  "The header vantrel.h declares the 58 entry points of libvantrel.so with"
  "their calling conventions, for C and C++ hosts built with gcc or clang,"
  "and vantrel.pc gives the flags: pkg-config --cflags --libs vantrel.")
set(vantrel_COMPONENT tools)
set(vantrel_SECTION science)
set(vantrel_DEPENDS "libvantrel (= @VERSION@)")
set(vantrel_RECOMMENDS "gnuplot-nox | gnuplot")
set(vantrel_SUMMARY "host program and simulated meter for the QDX580 pH meter driver")
set(vantrel_DESCRIPTION
  "vantrel reads the QDX580 bench pH meter through libvantrel.so as any host"
  "does. Its commands: info (the driver's identity and channel names), read"
  "(single readings in every calling form), log (a series to CSV, plotted"
  "with gnuplot), check (a conformance check of all 58 entry points), probe"
  "(the link to a meter on a serial device, without the library), run (a"
  "program with a serial device at /dev/ttyS0), simulate (a program with the"
  "simulated meter at /dev/ttyS0), titrate and analyze (a titration to its"
  "equivalence points and pKa), electrode (the electrode's slope and offset"
  "from calibration buffers) and help. vantrel-meter-sim plays the meter on a"
  "pseudo-terminal, so that programs can be tried without a meter and"
  "without touching the real serial port; vantrel-with-meter is vantrel"
  "simulate under an older name."
  "Its front-ends: serve shows the meter live in a browser, for a classroom's"
  "projector, with a titration run from the page; publish sends each sample"
  "to an MQTT broker, for a room of benches on one screen; history, export"
  "and report read back the record store of sessions, and import joins the"
  "stores of several benches into one.")
set(python3-vantrel_COMPONENT python)
set(python3-vantrel_SECTION python)
set(python3-vantrel_MULTI_ARCH same)
set(python3-vantrel_DEPENDS "python3:any, libvantrel (= @VERSION@)")
set(python3-vantrel_RECOMMENDS "vantrel")
set(python3-vantrel_SUMMARY "QDX580 bench pH meter from Python, through libvantrel")
set(python3-vantrel_DESCRIPTION
  "The Python 3 module vantrel reads the QDX580 bench pH meter through the"
  "libvantrel.so of its own processor, i386 or x86-64, with ctypes: pH, mV"
  "and temperature, samples and timed series, one reading at a time across"
  "threads and programs (the device's lock file in /run/lock). With the"
  "vantrel tools it reads a serial device of the user's choice, probes it"
  "and lists the serial ports, and its titration analysis is the one of"
  "vantrel analyze.")

if(CMAKE_SCRIPT_MODE_FILE)
  # ---- Script mode: make the packages. ---------------------------------
  # VANTREL_PACKAGING_CONFIG names the file the configuration wrote: the
  # build folder, the architecture and the packages to make. OUT is where
  # the .deb files go.
  include(${VANTREL_PACKAGING_CONFIG})
  # serve gives the page Chart.js from where Debian installs it.
  string(APPEND vantrel_DEPENDS ", libjs-chart.js")
  set(version ${VANTREL_VERSION}-${VANTREL_DEBIAN_REVISION})
  set(work ${OUT}/stage)

  function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      string(REPLACE ";" " " shown "${ARGN}")
      message(FATAL_ERROR "${shown} failed:\n${output}${errors}")
    endif()
    set(run_output "${output}" PARENT_SCOPE)
  endfunction()

  # As dh_strip does: no debug information or symbol table, no .comment or
  # .note; a shared library keeps the symbols it exports.
  function(strip_elf_files root elf_files_out)
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
    set(elf_files "")
    foreach(file IN LISTS files)
      if(IS_SYMLINK ${file})
        continue()
      endif()
      file(READ ${file} magic LIMIT 4 HEX)
      if(NOT magic STREQUAL "7f454c46")
        continue()
      endif()
      if(file MATCHES "\\.so$")
        run(strip --remove-section=.comment --remove-section=.note --strip-unneeded ${file})
      else()
        run(strip --remove-section=.comment --remove-section=.note ${file})
      endif()
      list(APPEND elf_files ${file})
    endforeach()
    set(${elf_files_out} ${elf_files} PARENT_SCOPE)
  endfunction()

  # Depends from the binaries' needed libraries, as dpkg-shlibdeps finds
  # them, and what the package names itself.
  function(package_depends name elf_files depends_out)
    set(depends "")
    if(elf_files)
      file(WRITE ${work}/debian/control "Source: vantrel\n\nPackage: ${name}\nArchitecture: any\n")
      set(arguments "")
      foreach(file IN LISTS elf_files)
        list(APPEND arguments -e${file})
      endforeach()
      run(dpkg-shlibdeps -O ${arguments} WORKING_DIRECTORY ${work})
      string(REGEX REPLACE "^shlibs:Depends=([^\n]*).*$" "\\1" depends "${run_output}")
    endif()
    string(REPLACE "@VERSION@" "${version}" own "${${name}_DEPENDS}")
    if(own AND depends)
      set(depends "${depends}, ${own}")
    elseif(own)
      set(depends "${own}")
    endif()
    set(${depends_out} "${depends}" PARENT_SCOPE)
  endfunction()

  function(write_control name stage depends)
    run(du -sk --apparent-size ${stage})
    string(REGEX MATCH "^[0-9]+" size "${run_output}")
    set(control "Package: ${name}\nSource: vantrel\nVersion: ${version}\n")
    string(APPEND control "Architecture: ${VANTREL_DEB_ARCH}\n")
    if(${name}_MULTI_ARCH)
      string(APPEND control "Multi-Arch: ${${name}_MULTI_ARCH}\n")
    endif()
    string(APPEND control "Maintainer: ${VANTREL_MAINTAINER}\nInstalled-Size: ${size}\n")
    if(depends)
      string(APPEND control "Depends: ${depends}\n")
    endif()
    if(${name}_RECOMMENDS)
      string(APPEND control "Recommends: ${${name}_RECOMMENDS}\n")
    endif()
    string(APPEND control "Section: ${${name}_SECTION}\nPriority: optional\n")
    string(APPEND control "Description: ${${name}_SUMMARY}\n")
    foreach(line IN LISTS ${name}_DESCRIPTION)
      string(APPEND control " ${line}\n")
    endforeach()
    file(WRITE ${stage}/DEBIAN/control "${control}")
  endfunction()

  function(write_md5sums stage)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK ${stage}/${file})
        file(MD5 ${stage}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE ${stage}/DEBIAN/md5sums "${sums}")
  endfunction()

  function(make_package name)
    set(stage ${work}/debian/${name})
    file(REMOVE_RECURSE ${stage})
    run(${CMAKE_COMMAND} --install ${VANTREL_BUILD_DIR} --component ${${name}_COMPONENT} --prefix ${stage}/usr)
    strip_elf_files(${stage} elf_files)
    package_depends(${name} "${elf_files}" depends)
    file(MAKE_DIRECTORY ${stage}/DEBIAN)
    write_control(${name} ${stage} "${depends}")
    write_md5sums(${stage})
    if(name STREQUAL "libvantrel")
      # The library lies in the loader's search path.
      file(WRITE ${stage}/DEBIAN/triggers "activate-noawait ldconfig\n")
    endif()
    run(find ${stage} -type d -exec chmod 0755 {} +)
    run(find ${stage}/DEBIAN -type f -exec chmod 0644 {} +)
    # Maintainer scripts (the Python package's clean-up, the services' user
    # and systemd's reload), as written.
    foreach(script postinst prerm postrm)
      set(source ${VANTREL_SOURCE_DIR}/debian/${name}.${script})
      if(EXISTS ${source})
        file(COPY_FILE ${source} ${stage}/DEBIAN/${script})
        run(chmod 0755 ${stage}/DEBIAN/${script})
      endif()
    endforeach()
    set(deb ${OUT}/${name}_${version}_${VANTREL_DEB_ARCH}.deb)
    run(dpkg-deb --root-owner-group -Zxz --build ${stage} ${deb})
    message(STATUS "made ${deb}")
  endfunction()

  foreach(name IN LISTS VANTREL_PACKAGES)
    make_package(${name})
  endforeach()
  return()
endif()

# ---- Configuration: architecture, folders, install rules. --------------
# VANTREL_ARCH, and from it VANTREL_MULTIARCH and VANTREL_DEB_ARCH, come
# from the top CMakeLists.txt.

# The build machine may be of another architecture, where GNUInstallDirs
# would not pick the library's multiarch folder on its own.
set(CMAKE_LIBRARY_ARCHITECTURE ${VANTREL_MULTIARCH})
# The same for the libraries found through pkg-config (cpp-httplib): the
# .pc files of the target's multiarch folder, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VANTREL_MULTIARCH}/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_INSTALL_LIBDIR lib/${VANTREL_MULTIARCH} CACHE PATH "Library folder (multiarch)" FORCE)
include(GNUInstallDirs)

set(VANTREL_PACKAGES libvantrel libvantrel-dev)
if(VANTREL_TOOLS)
  list(APPEND VANTREL_PACKAGES vantrel)
endif()
# The Python package, on both processors.
if(VANTREL_TOOLS)
  set(VANTREL_PYTHON ON)
  list(APPEND VANTREL_PACKAGES python3-vantrel)
endif()
# Where Debian's Python 3 finds packages of the system, and where the
# package's shared objects go: a folder named for the processor, so that
# the packages of both hold the same modules and no other file in common.
set(VANTREL_PYTHON_DIR lib/python3/dist-packages)
set(VANTREL_PYTHON_PACKAGE_DIR ${VANTREL_PYTHON_DIR}/vantrel)

# Texts every package carries, compressed without name or time stamp, so
# that the packages of both architectures hold the very same bytes.
set(doc_source ${PROJECT_SOURCE_DIR}/doc)
set(doc_build ${PROJECT_BINARY_DIR}/doc)
function(gzip_at_configure source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(folder ${target} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${source}")
  endif()
endfunction()
gzip_at_configure(${PROJECT_SOURCE_DIR}/debian/changelog ${doc_build}/changelog.Debian.gz)
foreach(name IN LISTS VANTREL_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${doc_build}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${${name}_COMPONENT})
  set(overrides ${PROJECT_SOURCE_DIR}/debian/${name}.lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME ${name} COMPONENT ${${name}_COMPONENT})
  endif()
endforeach()

install(FILES include/vantrel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
configure_file(${doc_source}/vantrel.pc.in ${doc_build}/vantrel.pc @ONLY)
install(FILES ${doc_build}/vantrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(VANTREL_TOOLS)
  foreach(page vantrel vantrel-meter-sim vantrel-with-meter)
    gzip_at_configure(${doc_source}/${page}.1 ${doc_build}/${page}.1.gz)
    install(FILES ${doc_build}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endforeach()
  install(PROGRAMS scripts/with-meter.sh DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME vantrel-with-meter COMPONENT tools)
  include(${PROJECT_SOURCE_DIR}/debian/system/install.cmake)
endif()

if(VANTREL_PYTHON)
  file(GLOB python_modules ${PROJECT_SOURCE_DIR}/python/src/vantrel/*.py)
  install(FILES ${python_modules} ${PROJECT_SOURCE_DIR}/python/src/vantrel/py.typed
          DESTINATION ${VANTREL_PYTHON_PACKAGE_DIR} COMPONENT python)
endif()

# cmake --build BUILD --target deb: the packages, into BUILD/debs.
set(VANTREL_PACKAGING_CONFIG ${PROJECT_BINARY_DIR}/packaging-config.cmake)
file(WRITE ${VANTREL_PACKAGING_CONFIG}
  "set(VANTREL_BUILD_DIR \"${PROJECT_BINARY_DIR}\")\n"
  "set(VANTREL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\n"
  "set(VANTREL_VERSION \"${PROJECT_VERSION}\")\n"
  "set(VANTREL_DEB_ARCH \"${VANTREL_DEB_ARCH}\")\n"
  "set(VANTREL_PACKAGES \"${VANTREL_PACKAGES}\")\n")
add_custom_target(deb
  COMMAND ${CMAKE_COMMAND} -DVANTREL_PACKAGING_CONFIG=${VANTREL_PACKAGING_CONFIG}
          -DOUT=${PROJECT_BINARY_DIR}/debs -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Debian packages into ${PROJECT_BINARY_DIR}/debs"
  VERBATIM)
add_dependencies(deb vantrel)
if(VANTREL_TOOLS)
  add_dependencies(deb vantrel-host vantrel-meter-sim)
endif()
