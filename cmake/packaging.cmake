# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build folder). Desktop builds only.
include(GNUInstallDirs)

set(PLIMO_PRODUCT_NAME "Plimo")
set(PLIMO_PACKAGE_MAINTAINER "Plimo maintainers <maintainers@users.noreply.c-seed-5eb77018.example>"
    CACHE STRING "The package's Maintainer field and the copyright holder")
set(PLIMO_PROJECT_LICENSE "LicenseRef-proprietary"
    CACHE STRING "SPDX expression of the program's licence, for the AppStream metainfo")
string(REGEX MATCH "^https://[^/]+" home_origin "${PLIMO_HOME_URL}")
set(PLIMO_HOMEPAGE "${home_origin}/" CACHE STRING "The service's home page, for the package metadata")
# Software centres fetch the screenshot from the web, so the metainfo names where it is published;
# the image itself is docs/images/linux-main-window.png.
set(PLIMO_SCREENSHOT_URL "${PLIMO_HOMEPAGE}desktop/linux-main-window.png"
    CACHE STRING "Address of the published screenshot, for the AppStream metainfo")
# The release date in the metainfo, the manual page and the changelog: the last commit's day when
# the sources are a git checkout, so rebuilding the same sources gives the same package.
execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE source_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(source_epoch)
  set(ENV{SOURCE_DATE_EPOCH} ${source_epoch})
endif()
string(TIMESTAMP PLIMO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP PLIMO_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP PLIMO_RELEASE_STAMP "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(packaging ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.desktop.in ${packaging}/${PLIMO_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in ${packaging}/${PLIMO_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/plimo-desktop.1.in ${packaging}/plimo-desktop.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${packaging}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${packaging}/changelog @ONLY)
# Debian wants the manual page and the changelog compressed, without a timestamp in the gzip header.
find_program(GZIP_TOOL gzip REQUIRED)
foreach(name plimo-desktop.1 changelog)
  add_custom_command(OUTPUT ${packaging}/${name}.gz
    COMMAND ${GZIP_TOOL} -9nf -k ${packaging}/${name}
    DEPENDS ${packaging}/${name}
    VERBATIM)
endforeach()
add_custom_target(plimo-packaging-files ALL DEPENDS ${packaging}/plimo-desktop.1.gz ${packaging}/changelog.gz)

install(TARGETS plimo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS plimo-invoke LIBRARY DESTINATION ${PLIMO_WEB_EXTENSION_INSTALL_DIR})
install(FILES ${packaging}/${PLIMO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/${PLIMO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging}/plimo-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(docs ${CMAKE_INSTALL_DATADIR}/doc/plimo-desktop)
install(FILES ${packaging}/copyright ${packaging}/changelog.gz DESTINATION ${docs})

# The icon under the app identifier, which the desktop entry names; the toast artwork (the same
# drawing; its 128-pixel file is the one the program carries) under "<app identifier>-toast".
set(icons ${CMAKE_SOURCE_DIR}/web-assets/icons)
set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${icons}/hicolor/${size}.png DESTINATION ${hicolor}/${size}x${size}/apps RENAME ${PLIMO_APP_ID}.png)
endforeach()
install(FILES ${icons}/icon.svg DESTINATION ${hicolor}/scalable/apps RENAME ${PLIMO_APP_ID}.svg)
foreach(size 48 64 256)
  install(FILES ${icons}/hicolor/${size}.png DESTINATION ${hicolor}/${size}x${size}/apps
          RENAME ${PLIMO_APP_ID}-toast.png)
endforeach()
install(FILES ${icons}/toast-icon.png DESTINATION ${hicolor}/128x128/apps RENAME ${PLIMO_APP_ID}-toast.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plimo-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${PLIMO_PRODUCT_NAME})
set(CPACK_PACKAGE_CONTACT ${PLIMO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell of the ${PLIMO_PRODUCT_NAME} web application")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the ${PLIMO_PRODUCT_NAME} web application in its own windows and lends it native
capabilities: secrets in the desktop's credential store, a content cache for
offline media, downloads, saving files, images on the clipboard, desktop
notifications and extra windows. Closing the main window keeps the program in
the tray. Web application: ${PLIMO_HOME_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PLIMO_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program links come from dpkg-shlibdeps; these are what its features load or
# start at run time: the TLS backend of the media listener, codecs for cached media, a font with
# Chinese for the interface, the clipboard programs for X11 and Wayland, and the browser hand-off.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "glib-networking, gstreamer1.0-plugins-good, gstreamer1.0-libav, fonts-noto-cjk | fonts-wqy-microhei | fonts-droid-fallback, xclip, wl-clipboard, xdg-utils")
# A secret store on the session bus and a notification server come with a desktop; without them
# only secrets and notifications fail.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, notification-daemon, hunspell-en-us | hunspell-dictionary, geoclue-2.0")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
