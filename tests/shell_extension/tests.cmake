list(APPEND QUORVEL_TSAN_TESTS FileManagerActions_test)
quorvel_add_test_folder(shell_extension quorvel_shell_extension)
# The file managers' integrations run as their file managers run them, with
# the real command and client (built side by side) and the system's Python.
if(TARGET shell_extension_tests)
  target_compile_definitions(shell_extension_tests PRIVATE
    QUORVEL_CLIENT_FOLDER="$<TARGET_FILE_DIR:quorvel-share-folder>"
    QUORVEL_INTEGRATIONS="${PROJECT_SOURCE_DIR}/shell_extension/integrations"
    QUORVEL_FILE_MANAGER_RUNNER="${CMAKE_CURRENT_SOURCE_DIR}/shell_extension/run_like_file_manager.py")
  add_dependencies(shell_extension_tests quorvel quorvel-share-folder)
endif()
