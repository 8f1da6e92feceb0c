if(NOT TARGET runtime_fuzz_seeds)
  add_executable(runtime_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/support/runtime_seeds.cpp)
endif()
vornel_fuzz(fuzz_runtime_detect_result SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_detect_result/fuzz_runtime_detect_result.cpp
  LIBS vis_runtime SEEDS runtime_fuzz_seeds)
