# CPack settings for the Debian package (`cpack -G DEB` in a Release build; scripts/package does
# both). The dependencies are computed from the installed binaries by dpkg-shlibdeps rather than
# written by hand, so they follow whatever libraries the build really links.
set(CPACK_PACKAGE_NAME remote)
set(CPACK_PACKAGE_VENDOR "Pemu")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reach other machines over SSH, VNC and Pemu device sessions")
set(CPACK_PACKAGE_DESCRIPTION
    "Remote keeps a searchable list of saved connections and opens live sessions from them: SSH terminals, VNC desktops through its own RFB client, and screen sessions with other devices of the Pemu platform. remote-inspect diagnoses a setup from the command line and remote-ctl drives a running window.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY remote)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

# The project has no public contact address yet; a packager names one with
# -DREMOTE_PACKAGE_MAINTAINER="Name <address>".
set(REMOTE_PACKAGE_MAINTAINER "Remote maintainers <maintainers@remote.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${REMOTE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window renders its text with these fonts at run time; nothing links them, so dpkg-shlibdeps
# cannot find them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter, fonts-dejavu-core")
# Services found at run time over D-Bus, never linked: the accessibility bus that screen readers
# listen on, and the mDNS daemon through which devices are discovered and announced. Without
# them the window and the device host run and say once what is missing.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "at-spi2-core, avahi-daemon")

include(CPack)
