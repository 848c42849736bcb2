# The Debian package (`cpack -G DEB` in the build directory): what `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelune)
set(CPACK_PACKAGE_VENDOR "The Mirelune developers")
set(CPACK_PACKAGE_CONTACT "The Mirelune developers <packages@mirelune.app>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet radio player")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The default build type keeps debug information, which the package leaves out.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://mirelune.app)
# The long description; CPack puts the summary above it and indents it as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION "Mirelune browses a catalogue of internet radio stations and plays them, with
the live song titles, pause and rewind of live radio, personal stations,
recordings, podcasts, an alarm and playback on Sonos speakers.")
# The libraries the program links are found by dpkg-shlibdeps; these are what it uses without linking: libmpv
# (opened when the first station plays, by its soname libmpv.so.2), the Qt platform plugins, the fonts the
# interface is drawn with and the certificates for TLS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libmpv2, qt6-qpa-plugins, fonts-inter, fonts-material-design-icons-iconfont, ca-certificates")
# Without a keyring the sign-in is not remembered between sessions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)

include(CPack)
