# The local web server under wrk, beside nginx serving a file of the same size
# (bench/web_server_bench runs both).
quorvel_add_bench(web_server_bench_server ${CMAKE_CURRENT_SOURCE_DIR}/web_server_bench_server.cpp quorvel_webui)
