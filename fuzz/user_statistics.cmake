quorvel_add_fuzzer(fuzz_user_statistics_legacy ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_user_statistics_legacy.cpp
                   quorvel_settings)
