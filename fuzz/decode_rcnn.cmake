# The two-stage detectors' software steps (Faster-RCNN, RFCN): both engine
# passes' outputs are outside input.
add_executable(decode_rcnn_seeds ${CMAKE_CURRENT_LIST_DIR}/decode_rcnn/seeds.cpp)
vornel_fuzz(fuzz_decode_rcnn
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_rcnn/fuzz_decode_rcnn.cpp
  LIBS vis_decode
  SEEDS decode_rcnn_seeds)
