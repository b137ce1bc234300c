# The kernel's mount table, as the folder pickers read it.
quorvel_add_fuzzer(fuzz_mount_table ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mount_table.cpp quorvel_platform)
