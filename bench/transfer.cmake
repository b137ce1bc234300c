# The transfer socket layer's TLS rate and CPU beside openssl s_server and
# s_client, and many small files over one session beside their concatenation,
# through the exchange alone and through the download and upload threads.
quorvel_add_bench(transfer_tls_bench ${CMAKE_CURRENT_SOURCE_DIR}/transfer_tls_bench.cpp quorvel_transfer)
target_sources(transfer_tls_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ThreadsBenchClient.cpp
                                          ${CMAKE_CURRENT_SOURCE_DIR}/TransferBench.cpp)
target_compile_definitions(transfer_tls_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(transfer_tls_bench quorvel_test_certs)
# The download queue of 10,000 entries over 50 friends: its save and its load
# beside the same rows written and read by prepared statements in one
# transaction, and how long pages reading the queue wait while it saves.
quorvel_add_bench(transfer_queue_bench ${CMAKE_CURRENT_SOURCE_DIR}/transfer_queue_bench.cpp quorvel_transfer)
target_sources(transfer_queue_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                            ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp)
# A download limit and an upload limit held by the transfer threads for 30 s,
# with one transfer and with two friends' transfers sharing the limit.
quorvel_add_bench(transfer_bandwidth_bench ${CMAKE_CURRENT_SOURCE_DIR}/transfer_bandwidth_bench.cpp quorvel_transfer)
target_sources(transfer_bandwidth_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ThreadsBenchClient.cpp)
target_compile_definitions(transfer_bandwidth_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(transfer_bandwidth_bench quorvel_test_certs)
# One file downloaded between two clients through the local service, directly
# and through its relay, as the scheduler starts it, beside openssl s_server
# and s_client.
add_executable(peer_transfer_bench ${CMAKE_CURRENT_SOURCE_DIR}/peer_transfer_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TransferBench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp ${CMAKE_SOURCE_DIR}/tests/support/FakeEventLoop.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeControlChannel.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
target_link_libraries(peer_transfer_bench PRIVATE quorvel_client quorvel_local_service_lib)
target_compile_definitions(peer_transfer_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(peer_transfer_bench quorvel_test_certs)
# A 256 MiB file served over the HTTP transfer port to curl, beside nginx
# serving the same file (bench/http_port_bench runs both).
quorvel_add_bench(http_port_bench_server ${CMAKE_CURRENT_SOURCE_DIR}/http_port_bench_server.cpp quorvel_transfer)
target_sources(http_port_bench_server PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ThreadsBenchClient.cpp)
# Downloads held to a low limit between two clients through the local
# service, directly and through its relay, in real time with the transfers'
# own time limits: the connections used, the time beside the limit's, and
# the uploader's figures.
add_executable(limited_transfer_bench ${CMAKE_CURRENT_SOURCE_DIR}/limited_transfer_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp ${CMAKE_SOURCE_DIR}/tests/support/FakeEventLoop.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeControlChannel.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/LogCapture.cpp ${CMAKE_SOURCE_DIR}/tests/support/FileFixtures.cpp)
target_link_libraries(limited_transfer_bench PRIVATE quorvel_client quorvel_local_service_lib)
target_compile_definitions(limited_transfer_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(limited_transfer_bench quorvel_test_certs)
# A download's receive buffer held to a low limit and let go, over a path of
# 100 ms round trips between two network namespaces (root and /dev/net/tun),
# beside a new connection and one whose buffer stays fixed.
quorvel_add_bench(long_path_bench ${CMAKE_CURRENT_SOURCE_DIR}/long_path_bench.cpp quorvel_platform)
