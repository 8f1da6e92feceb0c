# The BMP loader: the count overlay reads a file that outside code may have
# replaced.
add_executable(loadbmp_seeds ${CMAKE_CURRENT_LIST_DIR}/loadbmp/seeds.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/bmp_writer.cpp)
target_include_directories(loadbmp_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
vornel_fuzz(fuzz_loadbmp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loadbmp/fuzz_loadbmp.cpp
  LIBS media_comm
  SEEDS loadbmp_seeds)
