# The local web server under wrk, beside nginx serving a file of the same size
# (bench/web_server_bench runs both).
quorvel_add_bench(web_server_bench_server ${CMAKE_CURRENT_SOURCE_DIR}/web_server_bench_server.cpp quorvel_webui)
# Page loads answered while idle connections that come back at once when
# closed hold the server's places (64, 256 and 2,000 of them).
add_executable(web_flood_bench ${CMAKE_CURRENT_SOURCE_DIR}/web_flood_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/HttpTestClient.cpp ${CMAKE_SOURCE_DIR}/tests/support/IdleFlood.cpp)
target_link_libraries(web_flood_bench PRIVATE quorvel_webui)
