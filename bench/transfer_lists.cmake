# The transfers page's poll "/902" over 10,000 downloads through the web
# server, beside the same rows read from SQLite by one prepared statement.
quorvel_add_bench(transfer_lists_bench ${CMAKE_CURRENT_SOURCE_DIR}/transfer_lists_bench.cpp quorvel_transfer
                  quorvel_webui)
target_sources(transfer_lists_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                            ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp
                                            ${CMAKE_SOURCE_DIR}/tests/support/HttpTestClient.cpp)
