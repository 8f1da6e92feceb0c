# CNN top-N: the classification network's output is outside input.
add_executable(decode_cnn_seeds ${CMAKE_CURRENT_LIST_DIR}/decode_cnn/seeds.cpp)
vornel_fuzz(fuzz_decode_cnn
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_cnn/fuzz_decode_cnn.cpp
  LIBS vis_decode
  SEEDS decode_cnn_seeds)
