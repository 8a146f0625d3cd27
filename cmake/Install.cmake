# SPDX-License-Identifier: GPL-3.0-or-later
# Installing like a desktop program: the program, its desktop entry, icons, AppStream metadata,
# manual page and licence notices under the usual prefix folders, and a Debian package of them
# (cpack -G DEB).
# One reverse-DNS id names the application, the desktop entry, the icon and the metadata, so the
# desktop matches the running window to its entry and icon.

include(GNUInstallDirs)

set(TALLOWICK_APP_ID app.tallowick.Tallowick)
set(TALLOWICK_SCREENSHOT_URL "" CACHE STRING
    "Web address of the window's screenshot named in the AppStream metadata; empty leaves it out")
set(TALLOWICK_RELEASE_DATE "" CACHE STRING
    "Release date in the AppStream metadata (YYYY-MM-DD); empty: today, or SOURCE_DATE_EPOCH's day")
set(TALLOWICK_MAINTAINER "Tallowick developers <dev@tallowick.app>" CACHE STRING
    "Maintainer named in the Debian package")

set(data_dir ${CMAKE_SOURCE_DIR}/data)
set(built_data_dir ${CMAKE_BINARY_DIR}/data)

include(${CMAKE_CURRENT_LIST_DIR}/Metainfo.cmake)
set(release_date "${TALLOWICK_RELEASE_DATE}")
if(release_date STREQUAL "")
  string(TIMESTAMP release_date "%Y-%m-%d" UTC)
endif()
set(TALLOWICK_METAINFO ${built_data_dir}/${TALLOWICK_APP_ID}.metainfo.xml)
tallowick_write_metainfo(${data_dir}/${TALLOWICK_APP_ID}.metainfo.xml.in ${TALLOWICK_METAINFO}
                         "${PROJECT_VERSION}" "${release_date}" "${TALLOWICK_SCREENSHOT_URL}")

# Debian's policy wants manual pages compressed, without a time stamp in the gzip header.
find_program(GZIP gzip)
set(man_page ${data_dir}/tallowick.1)
if(GZIP)
  add_custom_command(OUTPUT ${built_data_dir}/tallowick.1.gz
                     COMMAND ${GZIP} -9 -n -c ${data_dir}/tallowick.1 > ${built_data_dir}/tallowick.1.gz
                     DEPENDS ${data_dir}/tallowick.1
                     COMMENT "Compressing the manual page")
  add_custom_target(tallowick_man_page ALL DEPENDS ${built_data_dir}/tallowick.1.gz)
  set(man_page ${built_data_dir}/tallowick.1.gz)
endif()

if(TARGET tallowick)
  install(TARGETS tallowick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${data_dir}/${TALLOWICK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data_dir}/icons/${TALLOWICK_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${data_dir}/icons/${TALLOWICK_APP_ID}-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
# The status icon's faces, one per worst status; named by the program, found through the theme.
install(DIRECTORY ${data_dir}/icons/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        FILES_MATCHING PATTERN "tallowick-*.svg")
install(FILES ${TALLOWICK_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What others wrote that ships inside the program, and under which terms: the Debian copyright
# file and each piece's licence text, made from data/credits.json (as the About dialog's credits
# are) into share/doc/tallowick. Made when configuring; a change to the credits configures again.
include(${CMAKE_CURRENT_LIST_DIR}/Credits.cmake)
set(TALLOWICK_CREDITS ${data_dir}/credits.json)
file(GLOB license_texts CONFIGURE_DEPENDS ${data_dir}/licenses/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TALLOWICK_CREDITS} ${license_texts})
file(REMOVE_RECURSE ${built_data_dir}/doc)
tallowick_write_notices(${TALLOWICK_CREDITS} ${built_data_dir}/doc notices)
list(POP_FRONT notices copyright_file)
install(FILES ${copyright_file} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${notices} DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)

# The Debian package: tallowick_<version>_<arch>.deb. dpkg-shlibdeps finds the libraries the
# program links; ca-certificates is named by hand, because libcurl only recommends it and without
# it every https check fails.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallowick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tallowick developers")
set(CPACK_PACKAGE_CONTACT "${TALLOWICK_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALLOWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "watch web sites and mail when one goes down\n"
    "Tallowick watches a list of web sites for one person. At a fixed interval it\n"
    "fetches each address, times the answer, looks for an expected text and calls\n"
    "each site UP, SLOW or DOWN. Results show at once in its window and are kept in\n"
    "an activity log and a history; DOWN, RECOVERY and SLOW alerts are mailed\n"
    "through your own SMTP server.")
include(CPack)
