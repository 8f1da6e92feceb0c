# Raw image files read into image-engine images: sizes and contents are
# outside input.
add_executable(ive_raw_seeds ${CMAKE_CURRENT_LIST_DIR}/ive_raw/seeds.cpp)
vornel_fuzz(fuzz_ive_raw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ive_raw/fuzz_ive_raw.cpp
  LIBS sample_services
  SEEDS ive_raw_seeds)
