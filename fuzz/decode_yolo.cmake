if(NOT TARGET decode_yolo_fuzz_seeds)
  add_executable(decode_yolo_fuzz_seeds ${CMAKE_CURRENT_SOURCE_DIR}/decode_yolo_seeds.cpp)
endif()
vornel_fuzz(fuzz_decode_yolo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decode_yolo.cpp
  LIBS vis_decode SEEDS decode_yolo_fuzz_seeds)
