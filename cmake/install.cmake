# `cmake --install`: tessaly with its library, its assets, the desktop entry and the application icon in the
# hicolor sizes. The layout below any prefix:
#   bin/tessaly, lib/libapp.so, lib/libvelmora-sound.so (loaded by libapp on the first sound),
#   lib/libvelmora-voice.so (loaded by libapp at the first recording or playback of a voice message),
#   lib/libvelmora-webrtc.so (loaded by libapp when remote support first shares the screen),
#   share/velmora/assets/..., share/applications/velmora.desktop,
#   share/icons/hicolor/<size>/apps/velmora.png and scalable/apps/velmora.svg
include(GNUInstallDirs)

set_target_properties(tessaly PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS tessaly RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS app velmora-sound velmora-voice velmora-webrtc LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The program finds them relative to its own folder (app/assets.cpp).
install(FILES ${CMAKE_SOURCE_DIR}/assets/isrg_root_x1.pem ${CMAKE_SOURCE_DIR}/assets/tray_icon.ico
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/assets)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/sounds DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/assets)

foreach(size 16 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/velmora-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME velmora.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/velmora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(VELMORA_BINDIR ${CMAKE_INSTALL_BINDIR})
set(VELMORA_DATADIR ${CMAKE_INSTALL_DATADIR})
set(VELMORA_DESKTOP_IN ${CMAKE_SOURCE_DIR}/assets/velmora.desktop)

# The entry names the installed program by its full path, known only at install time (--prefix); the path
# is quoted and escaped as the desktop-entry format requires.
string(CONFIGURE [[
    set(bindir "${CMAKE_INSTALL_PREFIX}/@VELMORA_BINDIR@")
    set(program "${bindir}/tessaly")
    string(REPLACE "\\" "\\\\\\\\" quoted "${program}")
    foreach(ch "\"" "`" "$")
        string(REPLACE "${ch}" "\\\\${ch}" quoted "${quoted}")
    endforeach()
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(VELMORA_EXEC "\"${quoted}\"")
    string(REPLACE "\\" "\\\\" VELMORA_TRY_EXEC "${program}")
    set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@VELMORA_DATADIR@/applications")
    file(MAKE_DIRECTORY "${destination}")
    configure_file("@VELMORA_DESKTOP_IN@" "${destination}/velmora.desktop" @ONLY)
    message(STATUS "Installing: ${destination}/velmora.desktop")
]] velmora_install_desktop_entry @ONLY)
install(CODE "${velmora_install_desktop_entry}")
