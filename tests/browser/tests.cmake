# The pages in a real browser (headless Chromium through chromedriver),
# against real clients and the local service: one test per
# browser/*_browser_test.py, sharing browser/harness.py. Screenshots land in
# ${CMAKE_BINARY_DIR}/tests/browser. Skipped when chromium is absent.
if(NOT QUORVEL_TSAN)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  file(GLOB browser_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/browser/*_browser_test.py)
  foreach(script ${browser_tests})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME browser.${name}
      COMMAND ${Python3_EXECUTABLE} ${script}
        --client $<TARGET_FILE:quorvel>
        --service $<TARGET_FILE:quorvel-local-service>
        --demo-config $<TARGET_FILE:quorvel-demo-config>
        --certs ${QUORVEL_TEST_CERTS_DIR}
        --templates ${QUORVEL_TEMPLATES_DIR}
        --out ${CMAKE_BINARY_DIR}/tests/browser)
    set_tests_properties(browser.${name} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
  add_dependencies(quorvel_tests quorvel quorvel-local-service quorvel-demo-config quorvel_test_certs)
endif()
