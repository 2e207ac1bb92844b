# The Debian package: "cpack -G DEB" (see scripts/package) builds
# lumbra_<version>_<arch>.deb from the "program" component of the install
# rules and the "deb" component below, the layout a package manager expects:
#   /usr/lib/lumbra/            the executable, its tools/ links to Debian's
#                               tools and the marker "lumbra.dpkg" that tells
#                               the program it was installed by dpkg
#   /usr/bin/lumbra             a link to it
#   /usr/share/applications/    the desktop entry; /usr/share/icons/hicolor/
#   /usr/share/mime/packages/   the types of split-APK archives
#   /usr/share/metainfo/        AppStream metadata
#   /usr/lib/udev/rules.d/      access to phones' ADB and fastboot interfaces
#   /usr/share/doc/lumbra/, /usr/share/man/man1/   copyright, changelog, manual
# A plain "cmake --install" installs none of it (EXCLUDE_FROM_ALL).

# Where the README's screenshots are published (AppStream needs web
# addresses for them), and who answers for the package.
set(LUMBRA_SCREENSHOT_URL "https://lumbra.invalid/screenshots/" CACHE STRING
    "Address of the folder that publishes the README's screenshots (ends in /)")
set(LUMBRA_PACKAGE_MAINTAINER "lumbra developers <lumbra@lumbra.invalid>" CACHE STRING
    "Maintainer of the Debian package")
# The date of this version's release: change it with the project's version.
set(LUMBRA_RELEASE_DATE 2026-12-13)
set(LUMBRA_RELEASE_DATE_RFC2822 "Sun, 13 Dec 2026 12:00:00 +0000")

set(_lumbra_pkg ${CMAKE_CURRENT_LIST_DIR})
set(_lumbra_gen ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_lumbra_pkg}/cn.qmx.lumbra.metainfo.xml.in ${_lumbra_gen}/cn.qmx.lumbra.metainfo.xml @ONLY)
configure_file(${_lumbra_pkg}/changelog.in ${_lumbra_gen}/changelog @ONLY)
configure_file(${_lumbra_pkg}/lumbra.1.in ${_lumbra_gen}/lumbra.1 @ONLY)

install(FILES ${_lumbra_pkg}/lumbra.dpkg DESTINATION lib/lumbra COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_lumbra_pkg}/51-lumbra-adb.rules DESTINATION lib/udev/rules.d COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_lumbra_gen}/cn.qmx.lumbra.metainfo.xml DESTINATION share/metainfo COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_lumbra_pkg}/lumbra-mime.xml DESTINATION share/mime/packages RENAME lumbra.xml
        COMPONENT deb EXCLUDE_FROM_ALL)

# Links into Debian's packages of the tools (named in Depends), where they lie
# in those packages: relative within /usr, absolute to /bin. busybox-static is
# built for this machine's processor only; phones of another one use their
# own toybox (copies built for other processors are no part of a package).
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _lumbra_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(_lumbra_abi_of_amd64 x86_64)
set(_lumbra_abi_of_i386 x86)
set(_lumbra_abi_of_arm64 arm64-v8a)
set(_lumbra_abi_of_armhf armeabi-v7a)
set(_lumbra_links "tools/adb=../../../bin/adb;tools/aapt=../../../bin/aapt;tools/fastboot=../../../bin/fastboot")
list(APPEND _lumbra_links "tools/busybox=/bin/busybox")
if(_lumbra_arch AND DEFINED _lumbra_abi_of_${_lumbra_arch})
  list(APPEND _lumbra_links "tools/busybox-${_lumbra_abi_of_${_lumbra_arch}}=/bin/busybox")
endif()
install(CODE "set(_lumbra_links \"${_lumbra_links}\")" COMPONENT deb EXCLUDE_FROM_ALL)
install(CODE [[
  set(_home "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/lumbra")
  file(MAKE_DIRECTORY "${_home}/tools" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  foreach(_pair IN LISTS _lumbra_links)
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _name)
    list(GET _pair 1 _target)
    file(REMOVE "${_home}/${_name}")
    file(CREATE_LINK "${_target}" "${_home}/${_name}" SYMBOLIC)
  endforeach()
  file(REMOVE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/lumbra")
  file(CREATE_LINK "../lib/lumbra/lumbra" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/lumbra" SYMBOLIC)
]] COMPONENT deb EXCLUDE_FROM_ALL)

# Debian's documentation files: the copyright (with that of the embedded
# jQuery), the changelog and the manual page, compressed as policy asks.
install(CODE "set(_lumbra_pkg \"${_lumbra_pkg}\")\nset(_lumbra_gen \"${_lumbra_gen}\")" COMPONENT deb EXCLUDE_FROM_ALL)
install(CODE [[
  set(_doc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/doc/lumbra")
  file(MAKE_DIRECTORY "${_doc}")
  file(READ "${_lumbra_pkg}/copyright" _text)
  if(EXISTS /usr/share/doc/libjs-jquery/copyright)
    file(READ /usr/share/doc/libjs-jquery/copyright _jquery)
    string(APPEND _text "\n-- /usr/share/doc/libjs-jquery/copyright --\n\n${_jquery}")
  endif()
  file(WRITE "${_doc}/copyright" "${_text}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1")
  foreach(_pair "changelog=${_doc}/changelog.gz"
                "lumbra.1=$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1/lumbra.1.gz")
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _from)
    list(GET _pair 1 _to)
    execute_process(COMMAND gzip -9n -c "${_lumbra_gen}/${_from}" OUTPUT_FILE "${_to}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip of ${_from} failed")
    endif()
  endforeach()
]] COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LUMBRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One package of two components: the program and the Debian layout.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};lumbra;program;/;${CMAKE_BINARY_DIR};lumbra;deb;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMBRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adb, aapt, fastboot, busybox-static")
# pkexec asks for the privilege to write a phone's udev rule; the Chinese Qt
# texts and a Chinese font make the window readable.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Android phone companion for players of mobile games")
# CPack puts the summary first and indents the rest for the control file.
set(CPACK_PACKAGE_DESCRIPTION "lumbra follows a phone plugged in with USB debugging on through adb,
shows its model, storage and a live screenshot, lists, installs and
uninstalls its apps (APK files dropped on the window or opened from the file
manager, or downloaded from the game market's pages shown inside the
program) and offers newer versions from the market.

The user interface is Chinese.")
include(CPack)
