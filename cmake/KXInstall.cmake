# What `cmake --install` puts where, and the Debian package CPack builds from
# it (`cpack -G DEB` in the build folder).
#
# The program reads no files of its own at run time: its sounds, emoticons,
# pictures and icon are compiled in as Qt resources, so an installed kx needs
# nothing beside it but the desktop's entry and icon.
include(GNUInstallDirs)
# Installing and packaging take kx as it is built, not every test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS kx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kx.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kx.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME kx)
set(CPACK_PACKAGE_VENDOR "The kx developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop instant-messaging client for the organisation's XMPP service")
set(CPACK_PACKAGE_DESCRIPTION "kx signs in to the organisation's messaging service: its directory, groups \
and discussions, chats with pictures and emoticons, offline files and the organisation's web applications.")
set(CPACK_PACKAGE_CONTACT "kx developers <kx@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries kx links, as dpkg-shlibdeps finds them (Qt's platform and
# multimedia plugins come with the Qt libraries that hold them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Pages open in the desktop's browser through xdg-open; pictures of the
# formats Qt's base leaves to plugins (TIFF, WebP) can be sent.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-image-formats-plugins")
if(NOT CPACK_PACKAGE_VERSION)
  if(PROJECT_VERSION)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  else()
    set(CPACK_PACKAGE_VERSION 0.0.0)
  endif()
endif()
include(CPack)
