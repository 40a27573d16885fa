# Installation and packages of the production launcher.
#
# `cmake --install` and `cpack` carry exactly one program, `ostrel` (the launcher built for
# OSTREL_REMOTE_HOST), with the data a Linux desktop needs to show it: a desktop entry and an
# AppStream metainfo file named after the bundle identifier, and the bundle icons in the hicolor
# theme; and the copyright file and changelog that Debian keeps in /usr/share/doc/ostrel. Everything goes into the install component "ostrel"; the packages hold that component
# alone, so test programs and anything installed without a component never get in.
#
# Include after the launcher's targets exist (after add_subdirectory(src)) and before the tests,
# which read OSTREL_BUNDLE_IDENTIFIER and OSTREL_PACKAGE_* from here.

include(GNUInstallDirs)

# The values the program compiles in (context/config.cpp), repeated for the packaging tools.
set(OSTREL_PRODUCT_NAME "Ostrel")
set(OSTREL_PACKAGE_NAME "ostrel")
set(OSTREL_AUTHORS "Ostrel")
set(OSTREL_MAINTAINER "Ostrel <soporte@ostrel.es>")
set(OSTREL_RELEASE_DATE "2026-12-15" CACHE STRING "Release date of this version (YYYY-MM-DD)")
set(OSTREL_HOMEPAGE "https://www.${OSTREL_REMOTE_HOST}")
# The class GTK gives the window on X11: the program name with its first letter in capitals.
# tests/packaging checks it against the running program.
set(OSTREL_WM_CLASS "Ostrel")

# What the Linux packages say the program is: in Spanish, as the product speaks, with English
# translations where the format has them (desktop entry, metainfo). The program's own package
# description (context/config.cpp) is not one of these texts. The summary does not begin with
# the package's name, which Debian's rules forbid.
set(OSTREL_SUMMARY "Cliente de escritorio de Ostrel: facturas, gastos e impuestos del autónomo")
set(OSTREL_SUMMARY_EN "Ostrel desktop client: invoices, expenses and taxes for the self-employed")
set(OSTREL_ABOUT "Abre Ostrel, la aplicación web de las facturas, los gastos y los impuestos del \
autónomo, en una ventana propia y mantiene la sesión iniciada entre usos.")
set(OSTREL_ABOUT_EN "It opens Ostrel, the web application for the invoices, expenses and taxes \
of the self-employed, in a window of its own and keeps the user signed in between sessions.")
set(OSTREL_LINKS "Los enlaces a otros sitios se abren en el navegador. Sin conexión, el cliente \
lo indica y permite reintentar.")
set(OSTREL_LINKS_EN "Links to other sites open in the web browser. Without a connection, the \
client says so and offers to try again.")
set(OSTREL_KEYWORDS "facturas;gastos;impuestos;autónomo;")
set(OSTREL_KEYWORDS_EN "invoices;expenses;taxes;self-employed;")

# Breaks a paragraph into lines of at most `width` bytes, at spaces.
function(ostrel_wrap out text width)
    string(REPLACE " " ";" words "${text}")
    set(lines "")
    set(line "")
    foreach(word IN LISTS words)
        string(LENGTH "${line} ${word}" length)
        if(line STREQUAL "")
            set(line "${word}")
        elseif(length GREATER width)
            string(APPEND lines "${line}\n")
            set(line "${word}")
        else()
            string(APPEND line " ${word}")
        endif()
    endforeach()
    set(${out} "${lines}${line}" PARENT_SCOPE)
endfunction()
# The packages' long description, the two Spanish paragraphs; Debian wants lines of at most 80.
ostrel_wrap(ostrel_about_lines "${OSTREL_ABOUT}" 78)
ostrel_wrap(ostrel_links_lines "${OSTREL_LINKS}" 78)
set(OSTREL_LONG_DESCRIPTION "${ostrel_about_lines}\n\n${ostrel_links_lines}")

# The bundle identifier, formed as the program forms it: the host's labels in reverse order
# followed by ".desktop" (ostrel.es -> es.ostrel.desktop).
function(ostrel_bundle_identifier out host)
    string(REPLACE "." ";" labels "${host}")
    list(REVERSE labels)
    list(JOIN labels "." reversed)
    set(${out} "${reversed}.desktop" PARENT_SCOPE)
endfunction()
ostrel_bundle_identifier(OSTREL_BUNDLE_IDENTIFIER "${OSTREL_REMOTE_HOST}")

# The desktop entry's file name is the application id with ".desktop" added, so a desktop shell
# matches it with the GtkApplication id of the running window.
set(OSTREL_DESKTOP_FILE "${OSTREL_BUNDLE_IDENTIFIER}.desktop")
set(OSTREL_METAINFO_FILE "${OSTREL_BUNDLE_IDENTIFIER}.metainfo.xml")
set(OSTREL_PACKAGE_VERSION "${PROJECT_VERSION}")

set(ostrel_packaging_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop-entry.desktop.in
    ${ostrel_packaging_out}/${OSTREL_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/metainfo.xml.in
    ${ostrel_packaging_out}/${OSTREL_METAINFO_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${ostrel_packaging_out}/copyright @ONLY)
# The package's history, compressed as Debian keeps it (no name or time in the gzip header, so
# the same changelog makes the same file). Written by hand for each release; tests/packaging
# checks its version and date against the package's.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
find_program(OSTREL_GZIP gzip REQUIRED)
mark_as_advanced(OSTREL_GZIP)
execute_process(COMMAND ${OSTREL_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog
    OUTPUT_FILE ${ostrel_packaging_out}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

# ---- install rules -------------------------------------------------------------------------

install(TARGETS ostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ostrel)
# The shell's web-process extension, in the program's private folder (see cmake/variants.cmake).
install(TARGETS veneer_web_extension LIBRARY DESTINATION ${OSTREL_WEB_EXTENSION_INSTALL_DIR}
    COMPONENT ostrel)
# A plain strip, which is what an install that strips (cpack, `cmake --install --strip`) runs,
# leaves the compiler's version strings in the .comment section; remove them, and any .note
# section, as Debian's dh_strip does.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:ostrel>\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${OSTREL_WEB_EXTENSION_INSTALL_DIR}/$<TARGET_FILE_NAME:veneer_web_extension>\"
        COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ostrel)
install(FILES ${ostrel_packaging_out}/${OSTREL_DESKTOP_FILE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ostrel)
install(FILES ${ostrel_packaging_out}/${OSTREL_METAINFO_FILE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ostrel)
install(FILES ${ostrel_packaging_out}/copyright ${ostrel_packaging_out}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${OSTREL_PACKAGE_NAME} COMPONENT ostrel)
# Bundle icon -> hicolor size folder (icons/128x128@2x.png is 256 x 256).
foreach(ostrel_icon IN ITEMS "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
    string(REPLACE "=" ";" ostrel_icon "${ostrel_icon}")
    list(GET ostrel_icon 0 ostrel_icon_file)
    list(GET ostrel_icon 1 ostrel_icon_size)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${ostrel_icon_file}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${ostrel_icon_size}/apps
        RENAME ${OSTREL_BUNDLE_IDENTIFIER}.png COMPONENT ostrel)
endforeach()
unset(ostrel_icon)
unset(ostrel_icon_file)
unset(ostrel_icon_size)

# ---- packages ------------------------------------------------------------------------------

set(CPACK_PACKAGE_NAME "${OSTREL_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "${OSTREL_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${OSTREL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${OSTREL_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OSTREL_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${OSTREL_LONG_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${OSTREL_HOMEPAGE}")
set(CPACK_STRIP_FILES ON)
# Only the launcher's component, installed as one package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ostrel;/")
set(CPACK_COMPONENTS_ALL ostrel)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_RPM_COMPONENT_INSTALL OFF)

set(CPACK_GENERATOR DEB)
find_program(OSTREL_RPMBUILD rpmbuild)
mark_as_advanced(OSTREL_RPMBUILD)
if(OSTREL_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
endif()

# Debian: ostrel_<version>_<arch>.deb; library dependencies from dpkg-shlibdeps, plus the
# system opener the launcher hands outside links to.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# dpkg-shlibdeps runs in cmake/deb-depends.cmake, which also bounds libc6 by the versions of the
# C library the program needs.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT
"set(ostrel_deb_program \"$<TARGET_FILE:ostrel>\")
set(ostrel_readelf \"${CMAKE_READELF}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/deb-depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OSTREL_HOMEPAGE}")
find_program(OSTREL_DPKG dpkg)
mark_as_advanced(OSTREL_DPKG)
if(OSTREL_DPKG)
    execute_process(COMMAND ${OSTREL_DPKG} --print-architecture
        OUTPUT_VARIABLE OSTREL_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${OSTREL_DEBIAN_ARCHITECTURE}")
endif()

# RPM: ostrel-<version>-1.<arch>.rpm; library requirements found by rpmbuild.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE "1")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Not relocatable: CPack would otherwise name the install prefix as the RPM's relocation prefix.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Productivity")
set(CPACK_RPM_PACKAGE_URL "${OSTREL_HOMEPAGE}")
set(CPACK_RPM_PACKAGE_REQUIRES "xdg-utils")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
# No /usr/lib/.build-id links: the package carries the program and its desktop data only.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# The package owns its files, not the shared folders of the desktop's data.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications
    /usr/share/metainfo
    /usr/share/icons
    /usr/share/icons/hicolor
    /usr/share/icons/hicolor/32x32
    /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/128x128
    /usr/share/icons/hicolor/128x128/apps
    /usr/share/icons/hicolor/256x256
    /usr/share/icons/hicolor/256x256/apps)

# Source archives leave out the repository and what .gitignore leaves out.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "\\\\.swp$" "/__pycache__/"
    "/\\\\.pytest_cache/" "/tests/e2e/artifacts/")

include(CPack)
