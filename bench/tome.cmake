# The load pass of the download folder over 20k files the browse database
# knows already, beside a bare walk of the same folder.
quorvel_add_bench(tome_bench ${CMAKE_CURRENT_SOURCE_DIR}/tome_bench.cpp quorvel_peers quorvel_shares)
target_sources(tome_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/BrowseBenchDatabase.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp)
