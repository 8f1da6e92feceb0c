# The decoding player's sender loop on stream files: what it reads, cuts and
# sends, rewinding a looped file, with the decoder stand-in taking each
# packet.
add_executable(vdec_sender_seeds ${CMAKE_CURRENT_LIST_DIR}/vdec_sender/seeds.cpp)
vornel_fuzz(fuzz_vdec_sender
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdec_sender/fuzz_vdec_sender.cpp
  LIBS sample_services
  SEEDS vdec_sender_seeds)
