# Stream files played by the decoding player are outside input: the
# boundary searches over every read of them.
add_executable(vdec_stream_seeds ${CMAKE_CURRENT_LIST_DIR}/vdec_stream/seeds.cpp)
vornel_fuzz(fuzz_vdec_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdec_stream/fuzz_vdec_stream.cpp
  LIBS sample_services
  SEEDS vdec_stream_seeds)
