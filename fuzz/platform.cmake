# The kernel's mount table, as the folder pickers read it.
quorvel_add_fuzzer(fuzz_mount_table ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mount_table.cpp quorvel_platform)
# A file's name and first bytes, and the MIME database, as the launcher check reads them.
quorvel_add_fuzzer(fuzz_launcher_file ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_launcher_file.cpp quorvel_platform)
# The kernel's socket diagnostics reply, as the web server's owner lookup reads it.
quorvel_add_fuzzer(fuzz_sock_diag_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sock_diag_reply.cpp quorvel_platform)
