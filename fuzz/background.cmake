# The count image's background: "bg.jpg" is a file anyone may have placed,
# checked against its bounds before it is decoded.
add_executable(background_seeds ${CMAKE_CURRENT_LIST_DIR}/background/seeds.cpp)
target_include_directories(background_seeds PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(background_seeds PRIVATE ${OpenCV_LIBS})
vornel_fuzz(fuzz_background
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/background/fuzz_background.cpp
  LIBS vis_app
  SEEDS background_seeds)
