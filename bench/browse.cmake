# A friend's folder of 10k files listed for the pages, and the roll-up of
# totals after one file changed deep in a 100k-file tree, beside the sqlite3
# shell selecting the same rows.
quorvel_add_bench(browse_bench ${CMAKE_CURRENT_SOURCE_DIR}/browse_bench.cpp quorvel_peers quorvel_shares)
target_sources(browse_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/SqliteShell.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/BrowseBenchDatabase.cpp
                                    ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                    ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp)
