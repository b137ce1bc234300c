list(APPEND QUORVEL_TSAN_TESTS service_connection_test block_reading_test)
list(APPEND QUORVEL_TSAN_TESTS server_message_handlers_test local_service_hostile_client_test connection_threads_test)
list(APPEND QUORVEL_TSAN_TESTS client_session_test contacts_messages_test contact_pages_test browse_friends_test
     share_services_test sharing_pages_test)
list(APPEND QUORVEL_TSAN_TESTS search_friends_test local_service_transfers_test desktop_bus_test
     transfer_listeners_test updater_test bandwidth_settings_test peer_transfers_test http_transfers_test
     local_service_http_relay_test http_request_binding_test)
list(APPEND QUORVEL_TSAN_TESTS albums_friends_test)
list(APPEND QUORVEL_TSAN_TESTS activity_pages_test limited_transfers_test)
quorvel_add_test_folder(integration quorvel_local_service_lib quorvel_client quorvel_protocol)
# The tests read the certificates that the build makes from the test CAs.
if(TARGET integration_tests)
  target_compile_definitions(integration_tests PRIVATE
    QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}" QUORVEL_OTHER_CERTS_DIR="${QUORVEL_OTHER_CERTS_DIR}"
    QUORVEL_TEMPLATES_DIR="${QUORVEL_TEMPLATES_DIR}")
  add_dependencies(integration_tests quorvel_test_certs)
endif()
