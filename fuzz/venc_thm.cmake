# The thumbnail extraction of the stream saving: a marker scan over any file
# it is pointed at.
add_executable(venc_thm_seeds ${CMAKE_CURRENT_LIST_DIR}/venc_thm/seeds.cpp)
vornel_fuzz(fuzz_venc_thm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/venc_thm/fuzz_venc_thm.cpp
  LIBS sample_services
  SEEDS venc_thm_seeds)
