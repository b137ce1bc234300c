# The first scan and the rescan of 100k small files and of 8 files of 256 MiB,
# beside find and md5sum on the same trees.
quorvel_add_bench(scan_bench ${CMAKE_CURRENT_SOURCE_DIR}/scan_bench.cpp quorvel_peers quorvel_shares)
target_sources(scan_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp)
