# Installing the game (cmake --install build [--prefix P], DESTDIR respected) and its Debian
# package (cpack -G DEB in the build folder, or make package). An installed game finds its
# data at ../share/kestrava from its executable (src/core/paths), so both stay where they
# are put here.
set(KESTRAVA_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
set(KESTRAVA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(KESTRAVA_SHARE share/kestrava)

# The AppStream id wants a reverse domain name; the desktop entry keeps the program's name.
set(KESTRAVA_APPSTREAM_ID io.github.kestrava.Kestrava)
configure_file(${KESTRAVA_PACKAGING}/${KESTRAVA_APPSTREAM_ID}.metainfo.xml.in
  ${KESTRAVA_PACKAGING_OUT}/${KESTRAVA_APPSTREAM_ID}.metainfo.xml @ONLY)
# Manual pages and the changelog go in compressed, without a time stamp, as Debian wants them.
set(KESTRAVA_GZIPPED)
foreach(name kestrava.6 kestrava-server.6 changelog)
  configure_file(${KESTRAVA_PACKAGING}/${name}.in ${KESTRAVA_PACKAGING_OUT}/${name} @ONLY)
  add_custom_command(OUTPUT ${KESTRAVA_PACKAGING_OUT}/${name}.gz
    COMMAND gzip -9nf -k ${KESTRAVA_PACKAGING_OUT}/${name}
    DEPENDS ${KESTRAVA_PACKAGING_OUT}/${name}
    VERBATIM)
  list(APPEND KESTRAVA_GZIPPED ${KESTRAVA_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(packaging_docs ALL DEPENDS ${KESTRAVA_GZIPPED})

install(TARGETS kestrava kestrava-server RUNTIME DESTINATION bin)
# The data the game reads, not what a run leaves in the game folder (logs, maps) and not the
# fonts, which stay in their Debian packages.
install(DIRECTORY ${GAME_DIR}/png ${GAME_DIR}/wav ${GAME_DIR}/kv6 DESTINATION ${KESTRAVA_SHARE})
install(FILES ${CMAKE_SOURCE_DIR}/data/config.ini DESTINATION ${KESTRAVA_SHARE})
install(FILES ${KESTRAVA_PACKAGING}/kestrava.desktop DESTINATION share/applications)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION share/icons/hicolor)
install(FILES ${KESTRAVA_PACKAGING_OUT}/${KESTRAVA_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${KESTRAVA_PACKAGING_OUT}/kestrava.6.gz ${KESTRAVA_PACKAGING_OUT}/kestrava-server.6.gz
  DESTINATION share/man/man6)
install(FILES ${KESTRAVA_PACKAGING}/copyright ${KESTRAVA_PACKAGING_OUT}/changelog.gz DESTINATION share/doc/kestrava)

set(CPACK_PACKAGE_NAME kestrava)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrava developers <maintainers@users.noreply.c-seed-cfdbdd70.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiplayer first-person game of two teams on a world of blocks")
set(CPACK_PACKAGE_DESCRIPTION "Two teams dig tunnels, build walls and fight with rifles, submachine guns,
shotguns and grenades on a map of 512 by 512 columns of blocks, to capture the
other team's intel or to hold territories. The server browser lists the servers
of the master list and of the local network; vsk:// links join their server.
The package also holds kestrava-server, a game server for local and LAN games.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The fonts the game reads in place, and xdg-open for the news tiles' pages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-proggy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_PRE_BUILD_SCRIPTS ${KESTRAVA_PACKAGING}/games.cmake)
include(CPack)
