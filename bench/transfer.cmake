# The transfer socket layer's TLS rate and CPU beside openssl s_server and
# s_client, and many small files over one session beside their concatenation.
quorvel_add_bench(transfer_tls_bench ${CMAKE_CURRENT_SOURCE_DIR}/transfer_tls_bench.cpp quorvel_transfer)
target_compile_definitions(transfer_tls_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(transfer_tls_bench quorvel_test_certs)
