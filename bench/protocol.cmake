# Encoding and decoding speed of Wire values, and message rate through the local service.
quorvel_add_bench(wire_codec_bench ${CMAKE_CURRENT_SOURCE_DIR}/wire_codec_bench.cpp quorvel_protocol)
quorvel_add_bench(relay_bench ${CMAKE_CURRENT_SOURCE_DIR}/relay_bench.cpp quorvel_local_service_lib quorvel_protocol)
target_compile_definitions(relay_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(relay_bench quorvel_test_certs)
target_sources(relay_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
