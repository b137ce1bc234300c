# The Debian package, made by cpack from this build tree's install rules
# (into build/<tree>/package-check, no root needed) and checked with dpkg-deb
# and desktop-file-validate. It needs every installed target built first.
if(NOT QUORVEL_TSAN)
  add_test(NAME package.debian
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/check_package.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/package-check)
  set_tests_properties(package.debian PROPERTIES TIMEOUT 900)
endif()
