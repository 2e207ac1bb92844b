# Desktop entry and icon, in the XDG places under the install prefix.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lumbra.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME lumbra.png)
