# The encoder feed's raw 4:2:0 picture reader: the file is outside input.
add_executable(venc_yuv_seeds ${CMAKE_CURRENT_LIST_DIR}/venc_yuv/seeds.cpp)
vornel_fuzz(fuzz_venc_yuv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/venc_yuv/fuzz_venc_yuv.cpp
  LIBS sample_services
  SEEDS venc_yuv_seeds)
