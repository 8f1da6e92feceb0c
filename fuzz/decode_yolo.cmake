if(NOT TARGET decode_yolo_fuzz_seeds)
  add_executable(decode_yolo_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/decode_yolo/seeds.cpp)
endif()
vornel_fuzz(fuzz_decode_yolo SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_yolo/fuzz_decode_yolo.cpp
  LIBS vis_decode SEEDS decode_yolo_fuzz_seeds)
