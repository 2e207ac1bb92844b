# The installed program lives in a folder of its own, <prefix>/lib/lumbra: the
# executable, its tools/ links and the install record "lumbra.installed".
# <prefix>/bin/lumbra is a link to it (the program finds its tools beside the
# real executable). "-uninst" removes exactly what the record lists, so it
# never touches a shared folder such as ~/.local/bin.
#
# Components: "program" is what every install holds (the executable, desktop
# entry, icons); "record" is what a "cmake --install" adds to it (the links to
# the tools the build found and the install record). The Debian package
# (packaging/package.cmake) takes "program" and adds a layout of its own.
set(LUMBRA_INSTALL_DIR lib/lumbra)

# Which of the program's folders this install creates (an earlier install's
# record counts: reinstalling over it keeps them the program's own).
install(CODE "set(LUMBRA_INSTALL_DIR \"${LUMBRA_INSTALL_DIR}\")" COMPONENT record)
install(CODE [[
  set(_lumbra_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_lumbra_home "${CMAKE_INSTALL_PREFIX}/${LUMBRA_INSTALL_DIR}")
  set(_lumbra_created)
  foreach(_folder "${_lumbra_home}" "${_lumbra_home}/tools")
    if(NOT EXISTS "$ENV{DESTDIR}${_folder}")
      list(APPEND _lumbra_created "${_folder}")
    endif()
  endforeach()
  if(EXISTS "${_lumbra_root}/${LUMBRA_INSTALL_DIR}/lumbra.installed")
    file(STRINGS "${_lumbra_root}/${LUMBRA_INSTALL_DIR}/lumbra.installed" _old REGEX "^folder ")
    foreach(_line IN LISTS _old)
      string(SUBSTRING "${_line}" 7 -1 _folder)
      list(APPEND _lumbra_created "${_folder}")
    endforeach()
    list(REMOVE_DUPLICATES _lumbra_created)
  endif()
]] COMPONENT record)

install(TARGETS lumbra RUNTIME DESTINATION ${LUMBRA_INSTALL_DIR} COMPONENT program)
# Desktop entry and icons, in the XDG places under the install prefix.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lumbra.desktop DESTINATION share/applications COMPONENT program)
foreach(_size 16 22 24 32 48 64 128)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/lumbra-${_size}.png
          DESTINATION share/icons/hicolor/${_size}x${_size}/apps RENAME lumbra.png COMPONENT program)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME lumbra.png COMPONENT program)

# The tools the build found, linked beside the installed executable.
install(CODE "set(LUMBRA_TOOLS \"adb=${_tool_adb};aapt=${_tool_aapt};fastboot=${_tool_fastboot};busybox=${_tool_busybox}\")"
        COMPONENT record)
install(CODE [[
  set(_links)
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${_lumbra_home}/tools")
  foreach(_pair IN LISTS LUMBRA_TOOLS)
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _name)
    list(GET _pair 1 _target)
    file(REMOVE "$ENV{DESTDIR}${_lumbra_home}/tools/${_name}")
    file(CREATE_LINK "${_target}" "$ENV{DESTDIR}${_lumbra_home}/tools/${_name}" SYMBOLIC)
    list(APPEND _links "${_lumbra_home}/tools/${_name}")
  endforeach()
  file(MAKE_DIRECTORY "${_lumbra_root}/bin")
  file(REMOVE "${_lumbra_root}/bin/lumbra")
  file(CREATE_LINK "../${LUMBRA_INSTALL_DIR}/lumbra" "${_lumbra_root}/bin/lumbra" SYMBOLIC)
  list(APPEND _links "${CMAKE_INSTALL_PREFIX}/bin/lumbra")
  # The marker an earlier version left in bin/ named no files; it goes.
  if(EXISTS "${_lumbra_root}/bin/lumbra.installed" AND NOT IS_SYMLINK "${_lumbra_root}/bin/lumbra.installed")
    file(READ "${_lumbra_root}/bin/lumbra.installed" _old_marker)
    if(_old_marker STREQUAL "lumbra\n")
      file(REMOVE "${_lumbra_root}/bin/lumbra.installed")
    endif()
  endif()

  set(_record "# lumbra install record: \"lumbra -uninst\" removes exactly these files, then these folders when empty\n")
  foreach(_path IN LISTS CMAKE_INSTALL_MANIFEST_FILES _links)
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
      string(LENGTH "$ENV{DESTDIR}" _cut)
      string(FIND "${_path}" "$ENV{DESTDIR}" _at)
      if(_at EQUAL 0)
        string(SUBSTRING "${_path}" ${_cut} -1 _path)
      endif()
    endif()
    string(APPEND _record "file ${_path}\n")
  endforeach()
  foreach(_folder IN LISTS _lumbra_created)
    string(APPEND _record "folder ${_folder}\n")
  endforeach()
  file(WRITE "$ENV{DESTDIR}${_lumbra_home}/lumbra.installed" "${_record}")
  message(STATUS "Installing: $ENV{DESTDIR}${_lumbra_home}/lumbra.installed")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${_lumbra_home}/lumbra.installed")
]] COMPONENT record)
