# The local service's web host: request targets against its templates folder.
quorvel_add_fuzzer(fuzz_template_folder ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_template_folder.cpp quorvel_local_service_lib)
