# SSD prior boxes and decoding: the network's outputs are outside input.
add_executable(decode_ssd_seeds ${CMAKE_CURRENT_LIST_DIR}/decode_ssd/seeds.cpp)
vornel_fuzz(fuzz_decode_ssd
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_ssd/fuzz_decode_ssd.cpp
  LIBS vis_decode
  SEEDS decode_ssd_seeds)
