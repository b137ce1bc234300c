list(APPEND QUORVEL_TSAN_TESTS Pravinst_test ClientCloser_test)
quorvel_add_test_folder(installer_plugin quorvel_installer_plugin)
# The plug-in is tested as a setup program loads it, against the real client,
# and its front end as the maintainer scripts run it.
if(TARGET installer_plugin_tests)
  target_compile_definitions(installer_plugin_tests PRIVATE
    QUORVEL_INSTALLER_PLUGIN="$<TARGET_FILE:pravinst>"
    QUORVEL_INSTALLER_FRONT_END="$<TARGET_FILE:quorvel-installer>"
    QUORVEL_CLIENT_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(installer_plugin_tests pravinst quorvel-installer quorvel)
endif()
