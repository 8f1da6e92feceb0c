if(NOT TARGET runtime_fuzz_seeds)
  add_executable(runtime_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/support/runtime_seeds.cpp)
endif()
vornel_fuzz(fuzz_runtime_fill SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_fill/fuzz_runtime_fill.cpp
  LIBS vis_runtime media_comm SEEDS runtime_fuzz_seeds)
