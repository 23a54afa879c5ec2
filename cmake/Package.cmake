# `make package`: a Debian package of the programs, their icons, desktop entry
# and AppStream metadata, and, when Arrow came from the pyarrow wheel, the two
# Arrow libraries the programs load from their private directory. The other
# libraries come from Debian; dpkg-shlibdeps names them in Depends.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamsel)
if(TAMSEL_VERSION_SUFFIX)
  # A pre-release sorts before its release in Debian's order: 0.9.0~b1 < 0.9.0.
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}~${TAMSEL_VERSION_SUFFIX}")
else()
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(TAMSEL_PACKAGE_CONTACT "Tamsel developers" CACHE STRING "Maintainer field of the package")
set(CPACK_PACKAGE_CONTACT "${TAMSEL_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}\n\
Browse buckets and folders of S3-compatible storage (AWS S3, MinIO, Ceph),\n\
transfer and preview objects, set bucket encryption and run small workflows.\n\
tamsel-run runs a saved workflow without the window.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The secrets of local profiles live in the desktop's secret store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
include(CPack)
