# "May this friend see this file, and where is it" on 100k files in 10 shares,
# beside the bare indexed SELECT of the sqlite3 shell on the same database.
quorvel_add_bench(shares_bench ${CMAKE_CURRENT_SOURCE_DIR}/shares_bench.cpp quorvel_peers quorvel_shares)
target_sources(shares_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                    ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp)
