# "May this friend see this file, and where is it" on 100k files in 10 shares,
# beside the bare indexed SELECT of the sqlite3 shell on the same database;
# and a friend's whole browse listing and one search over the same shares,
# beside the sqlite3 shell reading the same rows and filling the same
# full-text table.
foreach(name shares_bench shares_browse_bench)
  quorvel_add_bench(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp quorvel_peers quorvel_shares)
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/SharesBenchDatabase.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/SqliteShell.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp)
endforeach()
