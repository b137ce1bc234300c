# A 160-pixel thumbnail of a 12-megapixel JPEG through the album path, beside
# libturbojpeg's scaled decode plus a resize.
quorvel_add_bench(media_bench ${CMAKE_CURRENT_SOURCE_DIR}/media_bench.cpp quorvel_shares)
target_sources(media_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
